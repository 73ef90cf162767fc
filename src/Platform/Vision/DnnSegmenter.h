#pragma once

#include "ForegroundSegmenter.h"
#include "InferenceEngine.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The salient-object network, run by ONNX Runtime (or OpenCV's DNN module, see InferenceEngine.h). The network
// is loaded by, and only ever used on, the object's own inference thread; segment() prepares the input and refines the
// output on the caller's thread and blocks while the inference thread runs the network. Calls from several threads are
// queued.
//
// Instances are the connected regions (8-connected) of the refined mask above one half, without regions
// smaller than minimumArea() pixels, numbered 1..N from left to right by the left edge of their bounding box
// (then top to bottom by its top edge).
class DnnSegmenter : public ForegroundSegmenter {
public:
    // Time spent in one segmentation, in milliseconds.
    struct Timings {
        double prepare = 0; // conversion, resizing and normalising into the network's input
        double model = 0;   // the network alone
        double refine = 0;  // mask back to the still's size, edge refinement, instances
        double wait = 0;    // queued behind other calls
    };

    static constexpr int inputSide = 1024;

    // Loads the model with the chosen engine on the inference thread and waits for it. Throws PlatformError with a
    // French message when the file is missing, the engine cannot be loaded or cannot read the model.
    explicit DnnSegmenter(const QString &modelPath, const EngineOptions &options = {});
    ~DnnSegmenter() override;
    DnnSegmenter(const DnnSegmenter &) = delete;
    DnnSegmenter &operator=(const DnnSegmenter &) = delete;

    InstanceMasks segment(const QImage &still) override;
    InstanceMasks segment(const QImage &still, Timings *timings);

    // The network's input for an RGBA image (CV_8UC4, any size): RGB resized to 1024x1024, x / 255 - 0.5.
    static cv::Mat inputBlob(const cv::Mat &rgba);
    // The foreground probability (CV_32FC1, 1024x1024, 0..1) for that input, computed on the inference thread.
    // `modelMilliseconds` receives the network's own time.
    cv::Mat probability(const cv::Mat &blob, double *modelMilliseconds = nullptr);

    // Turns the network's probability map into instance masks at the size of `rgba` (CV_8UC4, the still). Where
    // the network is sure (probability under 0.2 or over 0.8) it decides alone, so thin parts it found are kept;
    // in the band along its edges the value is the mean of its probability and a guided filter on the still, so
    // edges a pixel off snap to the still's own.
    static InstanceMasks refine(const cv::Mat &probability, const cv::Mat &rgba);
    static int minimumArea(cv::Size still);

    // The engine running the network.
    Engine engine() const { return m_options.engine; }
    const EngineOptions &options() const { return m_options; }

private:
    void post(std::function<void(InferenceEngine &)> job);

    const EngineOptions m_options;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(InferenceEngine &)>> m_jobs;
    bool m_stop = false;
};

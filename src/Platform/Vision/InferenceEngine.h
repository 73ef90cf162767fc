#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <vector>

struct OrtApi;
struct OrtRunOptions;
struct OrtSessionOptions;
struct OrtStatus;

// The engines that can run the segmentation network. ONNX Runtime is the one used; OpenCV's DNN module only
// when ONNX Runtime cannot be loaded.
enum class Engine { onnxRuntime, openCv };

// A test seam: what a benchmark changes in ONNX Runtime's options beyond the application's own, through its C
// API (for instance its CPU arena, which the application runs without). Each part may be empty; a status it
// returns is an error of the engine.
struct EngineTuning {
    std::function<OrtStatus *(const OrtApi &, OrtSessionOptions *)> session; // once, before the session is made
    std::function<OrtStatus *(const OrtApi &, OrtRunOptions *)> run;         // before every run
};

// How an engine runs the network.
struct EngineOptions {
    Engine engine = Engine::onnxRuntime;
    int threads = 0;       // ONNX Runtime's intra-op threads; 0: OnnxRuntime::defaultThreads()
    bool spinning = false; // ONNX Runtime's intra-op threads spin while waiting for work (benchmarks only)
    EngineTuning tuning{}; // benchmarks and tests only; empty in the application
};

// One loaded network. Made, used and destroyed on one thread only (the segmenter's inference thread).
class InferenceEngine {
public:
    virtual ~InferenceEngine();
    // For a blob 1x3xNxN (CV_32F, N = DnnSegmenter::inputSide): the foreground probability, CV_32FC1 NxN.
    // Throws PlatformError with a French message.
    virtual cv::Mat forward(const cv::Mat &blob) = 0;
};

// Loads the model with the chosen engine. Throws PlatformError with a French message when the engine cannot be
// loaded (OnnxRuntime::load) or cannot read the model ("Impossible de lire le modèle de segmentation …").
std::unique_ptr<InferenceEngine> makeEngine(const QString &modelPath, const EngineOptions &options);

// The engine's name for messages and benchmarks: "ONNX Runtime" or "OpenCV DNN".
QString engineName(Engine engine);

namespace OnnxRuntime {
// The version whose library the set-up installs, and the C API version asked of it.
QString version();
int apiVersion();
// False when Tindral was built without ONNX Runtime's headers: the OpenCV engine is then the only one.
bool compiledIn();
// Where the library (libonnxruntime.so.1) is looked for, in order: beside the executable (also its lib/
// subfolder), then the user's cache folder (onnxruntime-<version>/lib/). When the TINDRAL_ONNXRUNTIME
// environment variable is set, its path is the only candidate.
std::vector<QString> candidatePaths();
// The first candidate that exists, or an empty string.
QString locate();
// Loads the library (once per process; later calls return at once) and checks that it serves apiVersion(). Its
// telemetry never starts: every process that can load it sets ORT_DISABLE_TELEMETRY=1 as it starts.
// The copy in the user's cache must also have the SHA-256 the set-up checked. Throws PlatformError with a French
// message that says what is wrong and how to repair it; never crashes on a missing or damaged file.
void load();
// The intra-op thread count used when none is given: the measured best, never more than the cores.
int defaultThreads();
} // namespace OnnxRuntime

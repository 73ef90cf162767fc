#include "InferenceEngine.h"

#include "InstalledFiles.h"

#include "Models/Models.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#if TINDRAL_HAVE_ONNXRUNTIME
// The library is opened at run time (dlopen), so nothing links against it and a missing or damaged copy is an
// error message, not a program that does not start.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT
#include <dlfcn.h>
#endif

namespace {

constexpr int side = 1024; // DnnSegmenter::inputSide

// The library the set-up installs (scripts/prepare-runtime.sh checks the same digest).
const char *const runtimeVersion = "1.30.0";
const char *const runtimeSha256 = "ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23";
constexpr int runtimeApi = 29;

QString unreadable(const QString &modelPath, const QString &why)
{
    return QStringLiteral("Impossible de lire le modèle de segmentation %1 : %2").arg(modelPath, why.trimmed());
}

// ---- OpenCV DNN ----

class OpenCvEngine : public InferenceEngine {
public:
    explicit OpenCvEngine(const QString &modelPath)
    {
        try {
            m_net = cv::dnn::readNetFromONNX(modelPath.toStdString());
        } catch (const cv::Exception &e) {
            throw PlatformError(unreadable(modelPath, QString::fromStdString(e.msg)));
        }
        if (m_net.empty())
            throw PlatformError(QStringLiteral("Le modèle de segmentation est vide : %1").arg(modelPath));
        m_net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        m_net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }

    cv::Mat forward(const cv::Mat &blob) override
    {
        try {
            m_net.setInput(blob);
            const cv::Mat out = m_net.forward();
            if (out.total() != size_t(side) * side || out.depth() != CV_32F)
                throw PlatformError(QStringLiteral("Le modèle de segmentation a rendu un masque inattendu."));
            return cv::Mat(side, side, CV_32FC1, const_cast<uchar *>(out.ptr())).clone();
        } catch (const cv::Exception &e) {
            throw PlatformError(QStringLiteral("Échec de la segmentation : %1").arg(QString::fromStdString(e.msg)));
        }
    }

private:
    cv::dnn::Net m_net;
};

// ---- ONNX Runtime ----

QString cachedLibrary()
{
    return InstalledFiles::cacheFolder() +
           QStringLiteral("/onnxruntime-%1/lib/libonnxruntime.so.1").arg(runtimeVersion);
}

const QString repair = QStringLiteral("Lancez scripts/setup.sh pour le réinstaller.");

#if TINDRAL_HAVE_ONNXRUNTIME

std::mutex runtimeMutex;
const OrtApi *runtimeApiTable = nullptr; // set once, when the library is loaded and checked

// The library carries a telemetry client. Started when the first environment is made, it writes a device
// identifier and a queue of events under ~/.cache/Microsoft, a session file and a log in the temporary folder,
// and uploads the events to a collector on the Internet. Only ORT_DISABLE_TELEMETRY, read at that moment, keeps
// all of it from starting; DisableTelemetryEvents comes after it and stops neither the files nor the uploads.
// Set here, whatever the user's environment held, as the process starts (before any thread could read the
// environment while it changes, and at the latest before anything of this file runs): every process of ours that
// can load the library links this file.
[[maybe_unused]] const bool telemetryOff = setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

// One environment per process, made at the first session and never destroyed: sessions may still be released
// while static objects are destroyed at exit (the default segmenter), and the environment must outlive them.
Ort::Env &environment()
{
    static Ort::Env *env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "tindral");
    return *env;
}

class OnnxRuntimeEngine : public InferenceEngine {
public:
    OnnxRuntimeEngine(const QString &modelPath, const EngineOptions &options)
    {
        OnnxRuntime::load();
        try {
            Ort::SessionOptions so;
            so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
            so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
            so.SetIntraOpNumThreads(options.threads > 0 ? options.threads : OnnxRuntime::defaultThreads());
            so.SetInterOpNumThreads(1);
            so.AddConfigEntry("session.intra_op.allow_spinning", options.spinning ? "1" : "0");
            so.AddConfigEntry("session.inter_op.allow_spinning", "0");
            // Without the arena a run's buffers go back when it ends instead of being kept at their peak (some
            // 450 MiB) for the life of the session; shrinking the arena after each run costs as much time and
            // keeps more (bench_vision compares them).
            so.DisableCpuMemArena();
            if (options.tuning.session)
                Ort::ThrowOnError(options.tuning.session(Ort::GetApi(), so));
            m_tuneRun = options.tuning.run;
            m_session.emplace(environment(), modelPath.toStdString().c_str(), so);
        } catch (const Ort::Exception &e) {
            throw PlatformError(unreadable(modelPath, QString::fromUtf8(e.what())));
        }
        // One float input 1x3xNxN, and a float output 1x1xNxN (its first output when it has several).
        const auto shapeOf = [](const Ort::TypeInfo &info) {
            const auto tensor = info.GetTensorTypeAndShapeInfo();
            return std::pair{tensor.GetElementType(), tensor.GetShape()};
        };
        const auto fits = [](const std::vector<int64_t> &shape, const std::vector<int64_t> &wanted) {
            if (shape.size() != wanted.size())
                return false;
            for (size_t i = 0; i < shape.size(); ++i)
                if (shape[i] >= 0 && shape[i] != wanted[i])
                    return false;
            return true;
        };
        bool ok = m_session->GetInputCount() == 1 && m_session->GetOutputCount() >= 1;
        if (ok) {
            const auto [inType, inShape] = shapeOf(m_session->GetInputTypeInfo(0));
            const auto [outType, outShape] = shapeOf(m_session->GetOutputTypeInfo(0));
            ok = inType == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && fits(inShape, {1, 3, side, side}) &&
                 outType == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && fits(outShape, {1, 1, side, side});
        }
        if (!ok)
            throw PlatformError(unreadable(modelPath, QStringLiteral("entrée ou sortie inattendue.")));
        Ort::AllocatorWithDefaultOptions allocator;
        m_input = m_session->GetInputNameAllocated(0, allocator).get();
        m_output = m_session->GetOutputNameAllocated(0, allocator).get();
    }

    cv::Mat forward(const cv::Mat &blob) override
    {
        CV_Assert(blob.isContinuous() && blob.depth() == CV_32F && blob.total() == size_t(3) * side * side);
        try {
            const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
            const int64_t inShape[] = {1, 3, side, side}, outShape[] = {1, 1, side, side};
            const Ort::Value in = Ort::Value::CreateTensor<float>(memory, const_cast<float *>(blob.ptr<float>()),
                                                                  blob.total(), inShape, 4);
            cv::Mat probability(side, side, CV_32FC1);
            Ort::Value out =
                Ort::Value::CreateTensor<float>(memory, probability.ptr<float>(), probability.total(), outShape, 4);
            const char *inName = m_input.c_str(), *outName = m_output.c_str();
            Ort::RunOptions run;
            if (m_tuneRun)
                Ort::ThrowOnError(m_tuneRun(Ort::GetApi(), run));
            m_session->Run(run, &inName, &in, 1, &outName, &out, 1);
            return probability;
        } catch (const Ort::Exception &e) {
            throw PlatformError(QStringLiteral("Échec de la segmentation : %1").arg(QString::fromUtf8(e.what())));
        }
    }

private:
    // Empty until made: the C++ wrappers call the runtime even to release nothing, so nothing of it may exist
    // before load() succeeded.
    std::optional<Ort::Session> m_session;
    std::string m_input, m_output;
    std::function<OrtStatus *(const OrtApi &, OrtRunOptions *)> m_tuneRun;
};

#endif // TINDRAL_HAVE_ONNXRUNTIME

} // namespace

InferenceEngine::~InferenceEngine() = default;

QString engineName(Engine engine)
{
    return engine == Engine::onnxRuntime ? QStringLiteral("ONNX Runtime") : QStringLiteral("OpenCV DNN");
}

std::unique_ptr<InferenceEngine> makeEngine(const QString &modelPath, const EngineOptions &options)
{
    if (options.engine == Engine::openCv)
        return std::make_unique<OpenCvEngine>(modelPath);
#if TINDRAL_HAVE_ONNXRUNTIME
    return std::make_unique<OnnxRuntimeEngine>(modelPath, options);
#else
    OnnxRuntime::load(); // throws: built without the runtime
    return nullptr;
#endif
}

namespace OnnxRuntime {

QString version()
{
    return QString::fromLatin1(runtimeVersion);
}

int apiVersion()
{
    return runtimeApi;
}

bool compiledIn()
{
    return TINDRAL_HAVE_ONNXRUNTIME != 0;
}

std::vector<QString> candidatePaths()
{
    const QString fromEnv = qEnvironmentVariable("TINDRAL_ONNXRUNTIME");
    if (!fromEnv.isEmpty())
        return {fromEnv}; // an explicit choice is the only candidate
    std::vector<QString> paths;
    const QString dir = InstalledFiles::executableFolder();
    if (!dir.isEmpty()) {
        paths.push_back(dir + "/libonnxruntime.so.1");
        paths.push_back(dir + "/lib/libonnxruntime.so.1");
    }
    paths.push_back(cachedLibrary());
    return paths;
}

QString locate()
{
    return InstalledFiles::firstExisting(candidatePaths());
}

int defaultThreads()
{
    // Measured on 16 cores while other builds kept the machine busy (load average 10 to 25), the forward pass of
    // one session per thread count, interleaved, spinning off: over 25 rounds 16 threads took 978 ms (median),
    // 1006 (mean), 1284 (9 in 10 under), 8 threads 1051, 1172 and 1366; over 9 rounds 12 threads were between.
    // Sequential sweeps (bench_vision) drift with the load and sometimes favour 8. Every core, so, up to 16
    // (beyond that nothing was measured), never more than the cores.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(16, cores);
}

void load()
{
#if !TINDRAL_HAVE_ONNXRUNTIME
    throw PlatformError(QStringLiteral("Tindral a été compilé sans ONNX Runtime (en-têtes absents). Lancez "
                                       "scripts/setup.sh puis recompilez."));
#else
    std::lock_guard lock(runtimeMutex);
    if (runtimeApiTable)
        return;
    const QString path = locate();
    if (path.isEmpty()) {
        const QString chosen = qEnvironmentVariable("TINDRAL_ONNXRUNTIME");
        if (!chosen.isEmpty())
            throw PlatformError(
                QStringLiteral("ONNX Runtime introuvable : %1 (variable TINDRAL_ONNXRUNTIME).").arg(chosen));
        throw PlatformError(QStringLiteral("ONNX Runtime introuvable (%1). %2").arg(cachedLibrary(), repair));
    }
    // The copy the set-up installed must be the one it checked: a damaged library could crash when loaded.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(cachedLibrary()).canonicalFilePath()) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            throw PlatformError(QStringLiteral("ONNX Runtime illisible : %1. %2").arg(path, repair));
        if (hash.result().toHex() != QByteArray(runtimeSha256))
            throw PlatformError(
                QStringLiteral("ONNX Runtime endommagé : %1 n'a pas l'empreinte attendue. %2").arg(path, repair));
    }
    dlerror();
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw PlatformError(QStringLiteral("ONNX Runtime ne peut pas être chargé : %1 (%2). %3")
                                .arg(path, QString::fromLocal8Bit(dlerror()).trimmed(), repair));
    using GetApiBase = const OrtApiBase *(*)();
    const auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase *base = getApiBase ? getApiBase() : nullptr;
    const OrtApi *api = base ? base->GetApi(runtimeApi) : nullptr;
    if (!api) {
        const QString found = base ? QString::fromUtf8(base->GetVersionString()) : QStringLiteral("?");
        dlclose(handle);
        throw PlatformError(QStringLiteral("ONNX Runtime %1 (%2) ne fournit pas l'interface %3 attendue (version "
                                           "%4). %5")
                                .arg(found, path)
                                .arg(runtimeApi)
                                .arg(runtimeVersion, repair));
    }
    static_assert(ORT_API_VERSION >= runtimeApi, "headers older than the API asked for");
    Ort::InitApi(api); // the library stays loaded for the rest of the process
    runtimeApiTable = api;
#endif
}

} // namespace OnnxRuntime

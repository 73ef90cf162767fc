// The model preparation tool on a small half-precision model built here: float16 tensors, Cast nodes on the way
// in and out, a Constant, and a second output that must go.
#ifdef TINDRAL_PREPARE_MODEL

#include <onnx/onnx-ml.pb.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/dnn.hpp>

#include <cstring>
#include <fstream>

namespace {

// Builds a tiny ONNX graph in memory, writes it to a temporary directory, runs the tool named by
// the TINDRAL_PREPARE_MODEL macro as a separate process, then checks the rewritten graph and the
// numbers OpenCV computes from it. The helpers append to the graph they are given and link nodes
// purely by tensor name, so a name read by one node must match one declared or produced elsewhere.
// The second test gives the tool bad input and expects a failing exit code and no output.
uint16_t half(float f)
{
    // Exact for the small values used here (normal numbers with few mantissa bits).
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000, exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    // Zero has exponent 0, and rebiasing it would wrap around below zero, so only the sign is
    // kept.
    if (exponent == 0)
        return uint16_t(sign);
    // Rebiases the exponent from 127 to 15 and keeps the top 10 of 23 mantissa bits: 3.0f has
    // exponent 128 and mantissa 0x400000, giving 16 << 10 | 0x200 = 0x4200.
    return uint16_t(sign | ((exponent - 127 + 15) << 10) | (mantissa >> 13));
}

void setHalfTensor(onnx::TensorProto *t, const std::string &name, std::vector<int64_t> dims,
                   const std::vector<float> &values, bool asInt32)
{
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT16);
    for (int64_t d : dims)
        t->add_dims(d);
    if (asInt32) {
        // ONNX stores float16 in int32_data as one bit pattern per entry, not as a converted
        // number.
        for (float v : values)
            t->add_int32_data(half(v));
    } else {
        std::string raw(values.size() * 2, '\0');
        for (size_t i = 0; i < values.size(); ++i) {
            const uint16_t h = half(values[i]);
            std::memcpy(raw.data() + 2 * i, &h, 2);
        }
        t->set_raw_data(raw);
    }
}

onnx::NodeProto *node(onnx::GraphProto *g, const std::string &op, std::vector<std::string> in,
                      std::vector<std::string> out)
{
    onnx::NodeProto *n = g->add_node();
    n->set_op_type(op);
    // Named after the first output, as in "Mul_scaled16", so `out` must not be empty.
    n->set_name(op + "_" + out[0]);
    for (auto &i : in)
        n->add_input(i);
    for (auto &o : out)
        n->add_output(o);
    return n;
}

void cast(onnx::GraphProto *g, const std::string &in, const std::string &out, int to)
{
    onnx::AttributeProto *a = node(g, "Cast", {in}, {out})->add_attribute();
    a->set_name("to");
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(to);
}

void addValue(google::protobuf::RepeatedPtrField<onnx::ValueInfoProto> *list, const std::string &name, int type)
{
    onnx::ValueInfoProto *v = list->Add();
    v->set_name(name);
    auto *t = v->mutable_type()->mutable_tensor_type();
    t->set_elem_type(type);
    for (int d : {1, 1, 2, 2})
        t->mutable_shape()->add_dim()->set_dim_value(d);
}

// output = (input + [1 2 3 4]) * 0.5, computed in float16; aux = Relu(input).
onnx::ModelProto halfModel()
{
    onnx::ModelProto model;
    model.set_ir_version(7);
    model.add_opset_import()->set_version(13);
    onnx::GraphProto *g = model.mutable_graph();
    g->set_name("small");
    addValue(g->mutable_input(), "input", onnx::TensorProto::FLOAT);
    addValue(g->mutable_output(), "output", onnx::TensorProto::FLOAT);
    addValue(g->mutable_output(), "aux", onnx::TensorProto::FLOAT);
    addValue(g->mutable_value_info(), "x16", onnx::TensorProto::FLOAT16);
    setHalfTensor(g->add_initializer(), "offset", {1, 1, 2, 2}, {1, 2, 3, 4}, false);
    // No node reads this initializer; the test expects it to be gone from the converted file.
    setHalfTensor(g->add_initializer(), "unused", {2}, {7, 8}, false);
    cast(g, "input", "x16", onnx::TensorProto::FLOAT16);
    onnx::AttributeProto *value = node(g, "Constant", {}, {"half16"})->add_attribute();
    value->set_name("value");
    value->set_type(onnx::AttributeProto::TENSOR);
    // Stored through int32_data while the initializers use raw_data, so the tool meets both
    // encodings.
    setHalfTensor(value->mutable_t(), "half16", {1}, {0.5f}, true);
    node(g, "Add", {"x16", "offset"}, {"sum16"});
    node(g, "Mul", {"sum16", "half16"}, {"scaled16"});
    cast(g, "scaled16", "output", onnx::TensorProto::FLOAT);
    // Shares x16 with the branch that stays, so dropping aux must remove this node without
    // touching what feeds Add.
    node(g, "Relu", {"x16"}, {"aux16"});
    cast(g, "aux16", "aux", onnx::TensorProto::FLOAT);
    return model;
}

} // namespace

TEST(PrepareModel, HalfPrecisionModelBecomesOneOpenCvReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string in = dir.filePath("half.onnx").toStdString(), out = dir.filePath("float.onnx").toStdString();
    {
        // The inner scope closes the stream, so the whole model is on disk before the tool starts.
        std::ofstream file(in, std::ios::binary);
        ASSERT_TRUE(halfModel().SerializeToOstream(&file));
    }
    QProcess tool;
    tool.start(TINDRAL_PREPARE_MODEL, {QString::fromStdString(in), QString::fromStdString(out)});
    // Also false when the tool could not be started, not just after 60 seconds.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    onnx::ModelProto converted;
    {
        std::ifstream file(out, std::ios::binary);
        ASSERT_TRUE(converted.ParseFromIstream(&file));
    }
    const onnx::GraphProto &g = converted.graph();
    ASSERT_EQ(g.output_size(), 1);
    EXPECT_EQ(g.output(0).name(), "output");
    for (const auto &n : g.node()) {
        EXPECT_NE(n.op_type(), "Cast");
        EXPECT_NE(n.op_type(), "Relu") << "a node that only fed the dropped output";
        for (const auto &a : n.attribute()) {
            if (a.has_t()) {
                EXPECT_EQ(a.t().data_type(), onnx::TensorProto::FLOAT);
            }
        }
    }
    // Only "offset" may remain: a leftover "unused", or the Constant turned into an initializer,
    // would make the count 2.
    ASSERT_EQ(g.initializer_size(), 1);
    EXPECT_EQ(g.initializer(0).data_type(), onnx::TensorProto::FLOAT);

    cv::dnn::Net net = cv::dnn::readNetFromONNX(out);
    ASSERT_FALSE(net.empty());
    const int dims[] = {1, 1, 2, 2};
    cv::Mat input(4, dims, CV_32F);
    const float x[] = {0.5f, -1.0f, 2.0f, 10.0f};
    std::memcpy(input.ptr<float>(), x, sizeof x);
    net.setInput(input);
    const cv::Mat result = net.forward();
    ASSERT_EQ(result.total(), 4u);
    // Worked from (x + offset) * 0.5: (0.5 + 1) / 2 = 0.75, (-1 + 2) / 2 = 0.5, (2 + 3) / 2 = 2.5,
    // (10 + 4) / 2 = 7.
    const float expected[] = {0.75f, 0.5f, 2.5f, 7.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(result.ptr<float>()[i], expected[i]) << i;
}

TEST(PrepareModel, UnreadableInputFailsWithoutWritingTheOutput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath("broken.onnx"), out = dir.filePath("float.onnx");
    {
        std::ofstream file(in.toStdString(), std::ios::binary);
        file << "\x08\x07\xff\xff\xff garbage";
    }
    // Both runs name the same output path, so a file left by the first would also fail the second.
    for (const QString &source : {in, dir.filePath("missing.onnx")}) {
        QProcess tool;
        tool.start(TINDRAL_PREPARE_MODEL, {source, out});
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_NE(tool.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(out));
    }
}

#endif

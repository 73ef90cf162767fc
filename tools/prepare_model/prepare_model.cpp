// Rewrites the half-precision segmentation model into one OpenCV's DNN module reads:
// every float16 tensor (initializers, Constant values, tensor attributes) becomes float32, every Cast node is
// removed with its consumers rewired to its input, only the first graph output is kept and the nodes that no
// longer lead to it are dropped.
//
// Usage: prepare_model <input.onnx> <output.onnx>

#ifndef ONNX_ML
#define ONNX_ML 1
#endif
#ifndef ONNX_NAMESPACE
#define ONNX_NAMESPACE onnx
#endif
#ifndef ONNX_API
#define ONNX_API
#endif
#include <onnx/onnx-ml.pb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One tally is passed by reference through the whole recursion. Tensors and casts include those in
// nested graphs; pruned counts top-level nodes only, because only the top level is pruned.
struct Counts {
    int tensors = 0;
    int casts = 0;
    int pruned = 0;
};

// Rebuilds the 32-bit pattern from the half's 1 sign, 5 exponent and 10 mantissa bits. Every half
// value has an exact float32 counterpart, so nothing is rounded.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0x1f) { // infinity or NaN
        // Keeping the shifted mantissa leaves infinity (mantissa 0) and NaN (any other) distinct.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise it
            // Starts at the exponent of the smallest normal half, 113 in float32 bias, and lowers
            // it by one per shift until the implicit leading bit appears. For 0x0001 ten shifts
            // give 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ff;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else {
        // Moves the exponent from bias 15 to bias 127 and widens the mantissa from 10 to 23 bits:
        // 0xC100 has exponent 16 and mantissa 0x100, giving 128 and 0x200000, so 0xC0200000, which
        // is -2.5.
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A tensor without dimensions is a scalar and counts as 1; a zero dimension makes the count 0.
int64_t elementCount(const onnx::TensorProto &t)
{
    int64_t n = 1;
    for (int64_t d : t.dims())
        n *= d;
    return n;
}

// Converts in place and leaves tensors of other types alone. The values are read from whichever of
// the two float16 storage fields is filled, and written back as raw float32 bytes.
void convertTensor(onnx::TensorProto &t, Counts &counts)
{
    if (t.data_type() != onnx::TensorProto::FLOAT16)
        return;
    // External values live in a separate file, which parsing the model does not load.
    if (t.data_location() == onnx::TensorProto::EXTERNAL)
        throw std::runtime_error("external tensor data is not supported: " + t.name());
    std::vector<uint16_t> halves;
    if (t.has_raw_data()) {
        const std::string &raw = t.raw_data();
        halves.resize(raw.size() / 2);
        std::memcpy(halves.data(), raw.data(), halves.size() * 2); // little-endian, as the format stores it
    } else {
        // Without raw data, ONNX stores each half as the low 16 bits of one int32 entry, so the
        // cast recovers the bit pattern; it is not a numeric conversion.
        for (int32_t v : t.int32_data())
            halves.push_back(uint16_t(v));
    }
    // Checked before anything in the tensor is changed, so data that disagrees with the shape
    // stops the run instead of being written out.
    if (int64_t(halves.size()) != elementCount(t))
        throw std::runtime_error("float16 tensor with a wrong element count: " + t.name());
    std::string raw(halves.size() * 4, '\0');
    for (size_t i = 0; i < halves.size(); ++i) {
        const float f = halfToFloat(halves[i]);
        std::memcpy(raw.data() + 4 * i, &f, 4);
    }
    // Both source fields are emptied, so that the new bytes are the only values the tensor holds.
    t.clear_raw_data();
    t.clear_int32_data();
    t.set_data_type(onnx::TensorProto::FLOAT);
    t.set_raw_data(std::move(raw));
    ++counts.tensors;
}

// Changes only the declared element type of plain tensors; shapes and other kinds of type stay as
// they are.
void convertType(onnx::TypeProto *type)
{
    if (type->has_tensor_type() && type->tensor_type().elem_type() == onnx::TensorProto::FLOAT16)
        type->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
}

void convertGraph(onnx::GraphProto &graph, Counts &counts, bool topLevel);

// Reaches the tensors held by nodes, such as a Constant's value, and recurses into graph
// attributes such as the branches of an If. Those nested graphs are not top level, so they keep
// all their outputs.
void convertAttributes(onnx::NodeProto &node, Counts &counts)
{
    for (auto &attr : *node.mutable_attribute()) {
        if (attr.has_t())
            convertTensor(*attr.mutable_t(), counts);
        for (auto &t : *attr.mutable_tensors())
            convertTensor(t, counts);
        if (attr.has_g())
            convertGraph(*attr.mutable_g(), counts, false);
        for (auto &g : *attr.mutable_graphs())
            convertGraph(g, counts, false);
    }
}

// Removes every Cast node. A Cast whose output is a graph output hands that name to its input's producer;
// any other Cast's consumers read its input instead.
void removeCasts(onnx::GraphProto &graph, Counts &counts)
{
    std::set<std::string> graphOutputs;
    for (const auto &o : graph.output())
        graphOutputs.insert(o.name());
    std::set<std::string> graphInputs;
    for (const auto &i : graph.input())
        graphInputs.insert(i.name());

    // Renames producers and consumers together, so every other reader of the old name follows the
    // tensor to its new one.
    auto renameEverywhere = [&graph](const std::string &from, const std::string &to) {
        for (auto &node : *graph.mutable_node()) {
            for (auto &in : *node.mutable_input())
                if (in == from)
                    in = to;
            for (auto &out : *node.mutable_output())
                if (out == from)
                    out = to;
        }
    };

    bool changed = true;
    // Each pass removes one Cast and adds at most an Identity, so the loop ends. Chains resolve
    // step by step: with Cast a to b, Cast b to c and a reader of c, the first pass makes the
    // second Cast read a, and the next makes the reader read a.
    while (changed) {
        changed = false;
        for (int i = 0; i < graph.node_size(); ++i) {
            const onnx::NodeProto &node = graph.node(i);
            if (node.op_type() != "Cast" || node.input_size() != 1 || node.output_size() != 1)
                continue;
            // Copies, because the deletion below invalidates the node these names are read from.
            const std::string in = node.input(0);
            const std::string out = node.output(0);
            graph.mutable_node()->DeleteSubrange(i, 1);
            // The graph's output name has to survive, so the producer takes it over: with Conv
            // writing h and Cast turning h into out, Conv ends up writing out. A graph input has
            // no producer node to rename, hence the other branch.
            if (graphOutputs.count(out) && !graphInputs.count(in)) {
                renameEverywhere(in, out);
            } else if (graphOutputs.count(out)) {
                // A graph input cast straight to a graph output: keep an identity.
                onnx::NodeProto *identity = graph.add_node();
                identity->set_op_type("Identity");
                identity->set_name(out + "_identity");
                identity->add_input(in);
                identity->add_output(out);
            } else {
                for (auto &other : *graph.mutable_node())
                    for (auto &input : *other.mutable_input())
                        if (input == out)
                            input = in;
            }
            ++counts.casts;
            changed = true;
            // The node list has changed under the index, so the search starts again from the
            // beginning.
            break;
        }
    }
}

// Keeps only the nodes from which the graph outputs can be reached, and the initializers they read.
void pruneDeadNodes(onnx::GraphProto &graph, Counts &counts)
{
    // Maps each tensor name to the index of the node writing it. The indices hold only while the
    // node list is untouched, so nodes are first marked and then copied.
    std::map<std::string, int> producer;
    for (int i = 0; i < graph.node_size(); ++i)
        for (const auto &out : graph.node(i).output())
            producer[out] = i;
    std::vector<char> live(graph.node_size(), 0);
    std::vector<std::string> pending;
    for (const auto &o : graph.output())
        pending.push_back(o.name());
    std::set<std::string> used;
    // Walks backwards from the outputs. If A writes x, B turns x into y and C turns x into z, the
    // output y marks B and then A, and C is dropped.
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        // Names already seen are skipped, so a tensor with several readers is followed once.
        if (!used.insert(name).second)
            continue;
        auto it = producer.find(name);
        // A name without a producer is a graph input or an initializer; it stays in used, which is
        // what keeps the initializer below.
        if (it == producer.end() || live[it->second])
            continue;
        live[it->second] = 1;
        // An empty name stands for an omitted optional input.
        for (const auto &in : graph.node(it->second).input())
            if (!in.empty())
                pending.push_back(in);
    }
    // Copying in the original order keeps producers ahead of their consumers, as ONNX requires of
    // a node list.
    google::protobuf::RepeatedPtrField<onnx::NodeProto> kept;
    for (int i = 0; i < graph.node_size(); ++i) {
        if (live[i])
            *kept.Add() = graph.node(i);
        else
            ++counts.pruned;
    }
    graph.mutable_node()->Swap(&kept);
    google::protobuf::RepeatedPtrField<onnx::TensorProto> initializers;
    for (const auto &t : graph.initializer())
        if (used.count(t.name()))
            *initializers.Add() = t;
    graph.mutable_initializer()->Swap(&initializers);
}

// The order matters: tensors and declared types become float32 first, then Casts go, since a
// Cast's target type is an attribute that the conversion leaves as it was. Pruning comes last,
// when the edges are final and a single output remains to start from.
void convertGraph(onnx::GraphProto &graph, Counts &counts, bool topLevel)
{
    for (auto &t : *graph.mutable_initializer())
        convertTensor(t, counts);
    for (auto &node : *graph.mutable_node())
        convertAttributes(node, counts);
    for (auto &v : *graph.mutable_input())
        convertType(v.mutable_type());
    for (auto &v : *graph.mutable_output())
        convertType(v.mutable_type());
    // The recorded types of intermediate tensors could still say float16 and contradict the
    // converted graph; they are optional in ONNX.
    graph.clear_value_info();
    if (topLevel) {
        // Guards the deletion below, whose count would be -1 for a graph without outputs. With one
        // output the count is 0 and nothing is removed.
        if (graph.output_size() < 1)
            throw std::runtime_error("the model has no output");
        graph.mutable_output()->DeleteSubrange(1, graph.output_size() - 1);
    }
    removeCasts(graph, counts);
    if (topLevel)
        pruneDeadNodes(graph, counts);
}

} // namespace

int main(int argc, char **argv)
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    if (argc != 3) {
        std::cerr << "usage: prepare_model <input.onnx> <output.onnx>\n";
        return 2;
    }
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];
    try {
        onnx::ModelProto model;
        {
            std::ifstream in(input, std::ios::binary);
            if (!in)
                throw std::runtime_error("cannot open " + input.string());
            if (!model.ParseFromIstream(&in))
                throw std::runtime_error("not a readable ONNX model: " + input.string());
        }
        // Top-level nodes only, while the tally of casts includes nested graphs, so the printed
        // figures need not add up.
        const int nodesBefore = model.graph().node_size();
        Counts counts;
        convertGraph(*model.mutable_graph(), counts, true);

        // Written beside the target under another name, so a failed run leaves an existing output
        // file untouched.
        const std::filesystem::path partial = output.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            if (!out || !model.SerializeToOstream(&out))
                throw std::runtime_error("cannot write " + partial.string());
            // Closing flushes the last buffered bytes, so a full disk may show only now; the
            // stream is tested again before the rename.
            out.close();
            if (!out)
                throw std::runtime_error("cannot write " + partial.string());
        }
        // Replaces an existing output in one step, after the complete file has been written.
        std::filesystem::rename(partial, output);
        std::cout << "nodes " << nodesBefore << " -> " << model.graph().node_size() << ", float16 tensors converted "
                  << counts.tensors << ", casts removed " << counts.casts << ", dead nodes dropped " << counts.pruned
                  << ", output " << model.graph().output(0).name() << "\n";
    } catch (const std::exception &e) {
        std::cerr << "prepare_model: " << e.what() << "\n";
        return 1;
    }
    // Comes after the try block, where the model has already been destroyed; no protobuf object
    // may be used once this has run.
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}

// Reads and writes one document repeatedly and prints the throughput of the
// reader and of the writer (text sink and file sink) as MB/s.
//
//   zelk_json_bench <document.json> [repeats]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "document/zelk.hpp"

namespace {

// Times three loops over one document: parsing its text, writing it to a memory sink, and writing
// it to a temporary file. The read loop must come first, because its last pass leaves the document
// that both write loops use. Each loop keeps its fastest pass.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zelk_json_bench <document.json> [repeats]\n";
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const double mb = static_cast<double>(text.size()) / 1e6;

    double best_read = 1e300;
    zelk::document::ZELK doc;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        // The assignment is timed too, so later passes include replacing the previous document.
        doc = zelk::document::read_document_json(text);
        best_read = std::min(best_read, seconds_since(t0));
    }

    double best_write = 1e300;
    std::size_t out_size = 0;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        // Built after the clock starts, so setting up the sink counts as write time.
        zelk::json::Sink sink(text.size() * 2);
        zelk::document::write_document_json(doc, sink);
        best_write = std::min(best_write, seconds_since(t0));
        out_size = sink.buf.size();
    }

    double best_file = 1e300;
    for (int k = 0; k < repeats; ++k) {
        // Opened before the clock starts and closed after it stops, so neither is timed.
        std::FILE* f = std::tmpfile();
        const auto t0 = std::chrono::steady_clock::now();
        zelk::json::Sink sink(f);
        zelk::document::write_document_to_file(doc, sink);
        sink.flush();
        // Hands stdio's buffer to the system within the timing, without waiting for the disk.
        std::fflush(f);
        best_file = std::min(best_file, seconds_since(t0));
        std::fclose(f);
    }
    // Both write rates use this size: 12 MB in 0.05 s gives 240 MB/s.
    const double out_mb = static_cast<double>(out_size) / 1e6;
    std::printf("{\"input_mb\":%.3f,\"output_mb\":%.3f,\"read_mb_s\":%.1f,\"write_mb_s\":%.1f,\"write_file_mb_s\":%.1f}\n",
                mb, out_mb, mb / best_read, out_mb / best_write, out_mb / best_file);
    return 0;
}

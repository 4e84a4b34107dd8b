// A fixture with a fresh folder of its own under the system's temporary
// folder, removed again after the test, and the small file helpers the tests
// of the entry functions and their files share.
//
// Header only: every tests/cpp/test_*.cpp is an executable of its own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelk::test_support {

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("zelk_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have taken the folder's rights away.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in `folder` (the scratch folder when none is given), sorted.
    std::vector<std::string> listing(const std::filesystem::path& folder = {}) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The user's message of the error `body` throws, or "<no error>".
    static std::string message_of(const std::function<void()>& body) {
        try {
            body();
        } catch (const Error& error) {
            return error.message();
        }
        return "<no error>";
    }

    std::filesystem::path dir_;
};

}  // namespace zelk::test_support

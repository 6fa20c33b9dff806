// A scratch directory for one test: made under the test's temporary
// directory, made current, and removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

// Gives each test an empty current directory of its own, so tests can use short relative paths.
// SetUp creates and enters it, and TearDown goes back and deletes it; a derived fixture calls the
// base SetUp before its own work and the base TearDown after it. The current directory belongs to
// the whole process, so these tests cannot share a process in parallel threads.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dos-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(root);
    }
    void TearDown() override {
        // Leave the directory first, so the process is not standing in it when it is removed.
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(root);
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::filesystem::path p(path);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static void write_script(const std::string& path, const std::string& body) {
        write_file(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }
    static std::string read_file(const std::string& path) { return file_contents(path); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    bool is_empty_dir(const std::string& path) const {
        return std::filesystem::is_empty(std::filesystem::path(root) / path);
    }

    std::string root;
    std::filesystem::path old_cwd;
};

// Starts the frame's test program in a folder of its own and collects what
// it leaves: exit code, standard output and error, marks, log and report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace frametest {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

struct HelperResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// One sandbox per test: state folder (log, report), runtime folder (lock).
class Sandbox {
public:
    Sandbox() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("velkor-frame-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "state");
        std::filesystem::create_directories(root / "run");
        // The program uses only folders that no other user may write to.
        std::filesystem::permissions(root / "state", std::filesystem::perms::owner_all);
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    }
    ~Sandbox() { std::filesystem::remove_all(root); }

    std::filesystem::path State() const { return root / "state"; }
    std::filesystem::path Marks() const { return root / "marks.txt"; }
    std::filesystem::path Report() const { return State() / "frame_testapp.RPT"; }
    std::string Log() const {
        for (const auto& e : std::filesystem::directory_iterator(State()))
            if (e.path().filename().string().rfind("errorlog_by_", 0) == 0) return ReadFile(e.path());
        return {};
    }

    // The shell command that runs the program with its outputs in files named by tag.
    // A wrapper program (a tracer) runs the program when given.
    std::string Command(const std::string& tag, std::initializer_list<std::string> args,
                        const std::string& asanOptions = "", const std::string& wrapper = "") const {
        std::string cmd = "env -u XDG_STATE_HOME SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy";
        cmd += " VELKOR_STATE_DIR=" + Quote(State().string());
        cmd += " XDG_RUNTIME_DIR=" + Quote((root / "run").string());
        cmd += " FRAME_TEST_MARKS=" + Quote(Marks().string());
        cmd += " FRAME_TEST_READY=" + Quote((root / "ready").string());
        cmd += " FRAME_TEST_RELEASE=" + Quote((root / "release").string());
        // The program loads the system's OpenGL driver, whose own allocations
        // a leak checker reports at exit: leaks are checked in-process only.
        cmd += " ASAN_OPTIONS=detect_leaks=0";
        if (!asanOptions.empty()) cmd += ":" + asanOptions;
        cmd += " timeout -k 5 60 ";
        if (!wrapper.empty()) cmd += Quote(wrapper) + " ";
        cmd += Quote(FRAME_TESTAPP);
        for (const std::string& a : args) cmd += " " + Quote(a);
        cmd += " >" + Quote((root / (tag + ".out")).string()) + " 2>" + Quote((root / (tag + ".err")).string());
        cmd += "; echo $? >" + Quote((root / (tag + ".code")).string());
        return cmd;
    }

    HelperResult Run(std::initializer_list<std::string> args, const std::string& asanOptions = "",
                     const std::string& wrapper = "") const {
        const std::string tag = "run" + std::to_string(runs++);
        const std::string cmd = Command(tag, args, asanOptions, wrapper);
        const int status = std::system(cmd.c_str());
        EXPECT_EQ(status, 0) << cmd;
        return Collect(tag);
    }

    // Starts the program in the background; Collect(tag) waits for it.
    void Start(const std::string& tag, std::initializer_list<std::string> args) const {
        const std::string cmd = "(" + Command(tag, args) + ") &";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    HelperResult Collect(const std::string& tag) const {
        const auto codeFile = root / (tag + ".code");
        for (int i = 0; i < 6000 && !Complete(codeFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        HelperResult r;
        const std::string code = ReadFile(codeFile);
        r.exitCode = code.empty() ? -1 : std::atoi(code.c_str());
        r.out = ReadFile(root / (tag + ".out"));
        r.err = ReadFile(root / (tag + ".err"));
        return r;
    }

    bool WaitForFile(const std::string& name) const {
        for (int i = 0; i < 6000; ++i) {
            if (std::filesystem::exists(root / name)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Touch(const std::string& name) const { std::ofstream(root / name) << "x\n"; }

    std::filesystem::path root;

private:
    static bool Complete(const std::filesystem::path& p) {
        const std::string s = ReadFile(p);
        return !s.empty() && s.back() == '\n';
    }
    mutable int runs = 0;
};

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace frametest

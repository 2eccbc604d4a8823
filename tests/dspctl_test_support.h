// dspctl run as a script runs it: a child process in a folder of the case's own, its output in files, against
// the simulator on a pseudo-terminal in that folder's dev/ (DSPCAL_DEV_DIR). Shared by the dspctl tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"

extern char** environ;

namespace dspctltest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Program()
{
    const char* binary = std::getenv("DSPCAL_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/ctl/dspctl";
}

// Starts program with args in dir: standard input from /dev/null, output to dir/out.txt and dir/err.txt.
// env: NAME=VALUE entries that stand in for this process's own.
inline pid_t SpawnProgramIn(const std::string& program, const std::string& dir, std::vector<std::string> args,
                            std::vector<std::string> env)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto replaced = [&](const std::string& entry) {
        for (const std::string& own : env)
            if (entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e))
            env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// dspctl started as SpawnProgramIn starts a program.
inline pid_t SpawnIn(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env)
{
    return SpawnProgramIn(Program(), dir, std::move(args), std::move(env));
}

// Waits for the dspctl started in dir and takes its exit code and output.
inline Outcome FinishIn(const std::string& dir, pid_t pid)
{
    Outcome o;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(dir + "/out.txt");
    o.err = ReadFile(dir + "/err.txt");
    return o;
}

// Each case has a folder of its own (cases of a unit run in parallel in one working directory): the device
// folder dspctl discovers its port in, and its working directory, where the journal goes.
class DspctlCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::absolute(std::string("case-") + info->name()).string();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/dev");
    }

    void Serve(const sim::ControllerConfig& config, const std::string& name = "ttyUSB0")
    {
        simulator.reset();
        simulator = std::make_unique<sim::Simulator>(config);
        ASSERT_EQ(simulator->StartPty(dir + "/dev/" + name), 0);
    }

    // dspctl started in the case's folder, finding its ports in dev/ there; extraEnv: NAME=VALUE entries
    // that stand in for the test's own.
    pid_t Spawn(std::vector<std::string> args, std::vector<std::string> extraEnv = {})
    {
        extraEnv.push_back("DSPCAL_DEV_DIR=" + dir + "/dev");
        return SpawnIn(dir, std::move(args), std::move(extraEnv));
    }

    Outcome Finish(pid_t pid) { return FinishIn(dir, pid); }

    Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
    {
        return Finish(Spawn(args, extraEnv));
    }

    std::string dir;
    std::unique_ptr<sim::Simulator> simulator;
};

}  // namespace dspctltest

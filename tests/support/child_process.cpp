/*
 * Runs a program in a forked child whose stdin is /dev/null and whose stdout and stderr go to
 * files in a fresh temporary directory, or onto a descriptor the test supplies. The test can then
 * poll those files, signal the child and reap it. The constructor builds every argv and
 * environment array before fork, so the child does not allocate before exec. ended() inspects the
 * child without reaping it; wait_for_exit is the only place that reaps and sets reaped_, and after
 * that send_signal and the destructor leave the pid alone.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The current process's environment, read as the base that EnvChanges are laid over.
extern char** environ;

namespace test_support {
namespace {

// Collects environ into a map, applies each change as a set or an erase, and returns sorted
// "name=value" strings; for example, {"PATH", nullopt} drops PATH whatever it held.
std::vector<std::string> merged_environment(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        // The name is the text before the first '=' and the value is all that follows, so "A=b=c"
        // gives A the value "b=c"; a later duplicate name overwrites an earlier one.
        if (eq != nullptr) env[std::string(*entry, static_cast<std::size_t>(eq - *entry))] = eq + 1;
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into the strings of `texts`, so `texts` must outlive the result and stay
// unchanged; the trailing null is the terminator execve expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A cross build's programs are for another machine: the kernel refuses them (ENOEXEC), and they
// run under an emulator ("qemu-arm -L /"): the one that ORBINE_EMULATOR in the environment names
// (native tests that drive a cross build's programs), else the one that runs the tests of a cross
// build. None when neither is set.
#ifndef ORBINE_EMULATOR
#define ORBINE_EMULATOR ""
#endif
// Splits the emulator command on whitespace and appends argv: "qemu-arm -L /" with {"prog","x"}
// gives {"qemu-arm","-L","/","prog","x"}. No words gives an empty vector, and an empty
// ORBINE_EMULATOR in the environment disables the built-in default.
std::vector<std::string> emulated(const std::vector<std::string>& argv) {
    const char* from_environment = std::getenv("ORBINE_EMULATOR");
    std::vector<std::string> words;
    std::istringstream emulator(from_environment != nullptr ? from_environment : ORBINE_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    if (!words.empty()) words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

// A status that shows neither an exit nor a signal keeps the defaults: exited false, exit_status
// -1, term_signal 0.
ProcessResult decode_status(int status) {
    ProcessResult result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    }
    return result;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const ChildStreams& streams) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir_template[] = "/tmp/orbine-child-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    // A copy, because pointers() needs non-const strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> emulated_args = emulated(argv);
    std::vector<std::string> envs = merged_environment(env);
    auto arg_pointers = pointers(args);
    auto emulated_pointers = pointers(emulated_args);
    auto env_pointers = pointers(envs);
    // Built as strings before fork, so the child only calls c_str on them.
    const std::string out_path = (dir_ / "out").string();
    const std::string err_path = (dir_ / "err").string();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Own process group, so that a test's signal reaches only this program.
        setpgid(0, 0);
        int null_in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 reports that the redirections could not be opened; 127 below reports that no execve
        // succeeded.
        if (null_in < 0 || out < 0 || err < 0) _exit(126);
        dup2(null_in, 0);
        // With out_and_err_fd set, fds 1 and 2 both become that descriptor and the out and err
        // files stay empty.
        dup2(streams.out_and_err_fd >= 0 ? streams.out_and_err_fd : out, 1);
        dup2(streams.out_and_err_fd >= 0 ? streams.out_and_err_fd : err, 2);
        // Closed after the dup2 calls, so the program starts without fd 2 even when out_and_err_fd
        // was given.
        if (streams.err_closed) close(2);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec, so signals the test process blocks would
        // otherwise stay blocked in the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve does no PATH search, so argv[0] must be a path to the program.
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        // Retries through the emulator only when the kernel refused the format and an emulator is
        // configured.
        if (errno == ENOEXEC && emulated_pointers[0] != nullptr) {
            execve(emulated_pointers[0], emulated_pointers.data(), env_pointers.data());
        }
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Kills and reaps an unreaped child so that it does not outlive the test or remain a zombie.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

void ChildProcess::send_signal(int signal_number) const {
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (!reaped_) kill(pid_, signal_number);
}

std::string ChildProcess::out() const { return read_file(dir_ / "out"); }
std::string ChildProcess::err() const { return read_file(dir_ / "err"); }

bool ChildProcess::wait_for_text(const std::filesystem::path& file, const std::string& text,
                                 std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Asked before the read, so that what the child wrote before it ended is seen.
        const bool was_ended = ended();
        if (read_file(file).find(text) != std::string::npos) return true;
        // When the child had already ended, the single read after that check settles the answer
        // instead of waiting out the timeout.
        if (was_ended || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for_text(dir_ / "err", text, timeout);
}

bool ChildProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for_text(dir_ / "out", text, timeout);
}

std::optional<ProcessResult> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // WNOHANG returns 0 while the child runs; any other result than pid_, including an error,
        // keeps polling until the deadline.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            ProcessResult result = decode_status(status);
            // Read after reaping, so the files hold everything the child wrote.
            result.out = out();
            result.err = err();
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::running() { return !ended(); }

bool ChildProcess::ended() const {
    if (reaped_) return true;
    // WNOWAIT leaves the child to wait_for_exit.
    siginfo_t info{};
    // Zeroed so that si_pid still 0 after a WNOHANG call means the child has not ended yet.
    info.si_pid = 0;
    // A failing waitid also counts as ended.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                          std::chrono::milliseconds timeout) {
    ChildProcess child(argv, env);
    if (auto result = child.wait_for_exit(timeout)) return *result;
    // After the timeout the child gets SIGKILL and up to 5 s to be reaped, so the result shows
    // term_signal 9. If even that fails, a default ProcessResult comes back with no output.
    child.send_signal(SIGKILL);
    auto result = child.wait_for_exit(std::chrono::seconds(5));
    return result.value_or(ProcessResult{});
}

}  // namespace test_support

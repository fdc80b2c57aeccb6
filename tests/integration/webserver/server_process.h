// Web servers started by a test: each runs in a process group of its own and is stopped, with
// every process of that group, when its owner goes out of scope, however the test ends.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace webserver_test {

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { Stop(); }

    // Starts argv[0] with argv in the directory cwd, output appended to logFile. The server is
    // sent SIGTERM should the test process die first.
    bool Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& logFile);
    // SIGTERM to the server, then SIGKILL to its group after a grace time; returns once no process
    // of the group is left.
    void Stop();
    bool Running() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment (from the ephemeral range).
int FreeLoopbackPort();
// Waits until something accepts connections on host:port; false after timeoutMs.
bool WaitForListener(const char* host, int port, int timeoutMs);
bool PortInUse(const char* host, int port);

// Process ids whose process name is one the scanner treats as a web server.
std::vector<pid_t> WebServerProcesses();
// Process ids whose process name is exactly name.
std::vector<pid_t> ProcessesNamed(const char* name);
// Waits until a pid file names a running process; that process id, or -1 after timeoutMs.
pid_t WaitForPidFile(const std::string& path, int timeoutMs);

}  // namespace webserver_test

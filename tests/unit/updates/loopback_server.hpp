/*
 * Gives tests a real socket whose response bytes they fully control. The constructor binds,
 * listens and only then starts the thread, so a client can connect as soon as it returns. serve()
 * takes connections in turn, logs the path and writes the pieces of the matching route, or a 404.
 * The destructor ends that loop and joins the thread.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 that answers canned responses by path, one connection
// at a time, and counts the requests it saw.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::updates::testing {

class LoopbackServer {
  public:
    // Each response is a list of raw writes (head and body pieces).
    explicit LoopbackServer(std::map<std::string, std::vector<std::string>> routes)
        : routes_(std::move(routes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // The port stays 0 from the zero fill, so the system picks a free one; getsockname below
        // reads back which.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The flag is set first, then shutdown makes a blocked accept return with an error, so
        // serve() leaves its loop and the join does not wait forever.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> paths() {
        std::lock_guard g(m_);
        return paths_;
    }

  private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = ::read(c, buf, sizeof buf);
                if (r <= 0) break;
                head.append(buf, static_cast<size_t>(r));
            }
            // For "GET /a HTTP/1.1" this yields "/a", the text between the first two spaces. A
            // peer that closes without sending anything is logged with an empty path.
            auto sp = head.find(' ');
            auto path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            {
                // Only the log needs the lock, as routes_ does not change once the thread runs.
                std::lock_guard g(m_);
                paths_.push_back(path);
            }
            auto it = routes_.find(path);
            std::vector<std::string> writes =
                it != routes_.end() ? it->second
                                    : std::vector<std::string>{
                                          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
            // Separate writes with a yield in between give the client a chance to see the pieces
            // apart, but TCP may still join them.
            for (const auto& w : writes) {
                if (::write(c, w.data(), w.size()) < 0) break;
                std::this_thread::yield();
            }
            ::close(c);
        }
    }

    std::map<std::string, std::vector<std::string>> routes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

}  // namespace zanvo::updates::testing

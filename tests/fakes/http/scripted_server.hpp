/*
 * Accepts loopback connections on one thread and answers each on a thread of its own: read one
 * request, record it, ask the script for the writes to make, send them with their pauses, hold,
 * close. The connection threads share the request list, guarded by a mutex, and a stop flag that
 * cuts pauses short. The destructor sets that flag, wakes the accept loop and joins the threads
 * before it frees the TLS context they use.
 */
#pragma once
// A loopback HTTP/1.1 server for tests that records every request it saw. Link
// zanvo_http_fakes and include "fakes/http/scripted_server.hpp".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::fakes {

// One write of a scripted answer, after a pause.
struct Write {
    std::string bytes;
    std::chrono::milliseconds pause{0};
};

struct Seen {
    std::string head;  // request line and headers
    std::string body;
    // The request target: "/a?b" of "GET /a?b HTTP/1.1".
    std::string path() const {
        // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so 8 - 3 - 1 = 4 characters are taken
        // from index 4. A head without a space gives an empty path.
        const auto sp = head.find(' ');
        if (sp == std::string::npos) return {};
        return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    }
};

// Answers each connection with the script chosen for its request, then keeps it open for
// hold and closes it. With tls, speaks TLS with a self-signed certificate.
class ScriptedServer {
public:
    using Script = std::function<std::vector<Write>(const Seen&)>;

    explicit ScriptedServer(Script script, std::chrono::milliseconds hold = {}, bool tls = false)
        : script_(std::move(script)), hold_(hold) {
        if (tls) make_tls();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads it
        // back for url().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The accept thread is joined first, because serve() may append to conns_ until it ends;
        // only then can the list be walked.
        thread_.join();
        for (auto& t : conns_) t.join();
        if (ctx_) SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Seen> seen() {
        std::lock_guard g(m_);
        return seen_;
    }

private:
    void make_tls() {
        ctx_ = SSL_CTX_new(TLS_server_method());
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject makes the certificate self-signed. The fields must be set before
        // X509_sign, which signs the contents as they stand.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context holds its own references by now, so the local ones are released.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The shutdown() in the destructor makes accept4 fail, which ends the loop.
            if (c < 0) return;
            conns_.emplace_back([this, c] { answer(c); });
        }
    }

    void answer(int c) {
        SSL* ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) <= 0) {
                SSL_free(ssl);
                ::close(c);
                return;
            }
        }
        auto rd = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : ::read(c, b, n); };
        auto wr = [&](const std::string& s) {
            return ssl ? SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0
                       : ::send(c, s.data(), s.size(), MSG_NOSIGNAL) >= 0;
        };
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            const auto r = rd(buf, sizeof buf);
            if (r <= 0) break;
            in.append(buf, static_cast<std::size_t>(r));
        }
        Seen s;
        const auto end = in.find("\r\n\r\n");
        s.head = in.substr(0, end == std::string::npos ? in.size() : end + 4);
        s.body = end == std::string::npos ? "" : in.substr(end + 4);
        if (auto at = s.head.find("Content-Length: "); at != std::string::npos) {
            // "Content-Length: " is 16 characters long, and stoul stops at the first non-digit.
            // Body bytes that came in with the head already count towards the wanted size.
            const std::size_t want = std::stoul(s.head.substr(at + 16));
            while (s.body.size() < want) {
                const auto r = rd(buf, sizeof buf);
                if (r <= 0) break;
                s.body.append(buf, static_cast<std::size_t>(r));
            }
        }
        {
            // Recorded before the script runs, so a client holding any byte of the answer finds
            // its request in seen(). The lock is dropped before script_ is called, so a script may
            // run on several connection threads at once.
            std::lock_guard g(m_);
            seen_.push_back(s);
        }
        for (const auto& w : script_(s)) {
            if (w.pause.count() > 0 && !sleep_unless_stopped(w.pause)) break;
            if (!wr(w.bytes)) break;
        }
        sleep_unless_stopped(hold_);
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(c);
    }

    // Checks stop_ every 5 ms, so a long pause or hold does not delay the destructor. Returns
    // false once the server is stopping.
    bool sleep_unless_stopped(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !stop_;
    }

    Script script_;
    std::chrono::milliseconds hold_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<Seen> seen_;
    std::thread thread_;
    std::vector<std::thread> conns_;
};

}  // namespace zanvo::fakes

// The least a second start can do: connect to the running instance's abstract socket, write
// one hand-over line, wait for the one-byte answer and end. Benchmarks compare against it.
//   second_start_floor <abstract socket name> <message>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: second_start_floor <abstract name> <message>\n");
        return 2;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = std::strlen(argv[1]);
    if (len + 1 > sizeof addr.sun_path) return 2;
    std::memcpy(addr.sun_path + 1, argv[1], len);  // leading NUL: the abstract namespace
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) return 1;
    std::string line = std::string(argv[2]) + "\n";
    for (size_t off = 0; off < line.size();) {
        const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n <= 0) return 1;
        off += static_cast<size_t>(n);
    }
    char answer = 0;
    const bool answered = ::read(fd, &answer, 1) == 1;
    ::close(fd);
    return answered ? 0 : 1;
}

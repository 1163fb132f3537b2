/* guard-send <name>: writes standard input to the abstract unix socket <name> and waits until
 * the peer closes, as a later start of the shell would talk to the running one. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) + 1 > sizeof(((struct sockaddr_un*)0)->sun_path)) {
        fprintf(stderr, "usage: guard-send <abstract name> < bytes\n");
        return 2;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const size_t n = strlen(argv[1]);
    memcpy(addr.sun_path + 1, argv[1], n);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&addr, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n)) != 0) {
        perror("guard-send: connect");
        return 1;
    }
    char buf[65536];
    ssize_t r;
    while ((r = read(0, buf, sizeof buf)) > 0)
        if (write(fd, buf, (size_t)r) != r) break;
    shutdown(fd, SHUT_WR);
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
    return 0;
}

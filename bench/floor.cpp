// natjoin_floor INPUT REFERENCE OUTPUT
//
// The least work any run of natjoin can do on INPUT: read INPUT whole, then
// write the expected output (REFERENCE, a copy of natjoin's output made
// beforehand, also read whole first) to OUTPUT line by line, one write() per
// line, as natjoin does. No parsing, no joining. Exit status 0 on success,
// 2 if a file cannot be used.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool read_whole(const char* path, std::string& into) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::size_t size = 0;
    // One byte more than the file's size, so that the read which finds the end
    // needs no room of its own.
    into.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                        : 1 << 16);
    for (;;) {
        if (size == into.size()) into.resize(into.size() * 2);
        const ssize_t n = ::read(fd, into.data() + size, into.size() - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        size += static_cast<std::size_t>(n);
    }
    into.resize(size);
    return ::close(fd) == 0;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::puts("Usage: natjoin_floor INPUT REFERENCE OUTPUT");
        return 2;
    }
    std::string input;
    std::string reference;
    if (!read_whole(argv[1], input) || !read_whole(argv[2], reference)) {
        std::printf("natjoin_floor: cannot read: %s\n", std::strerror(errno));
        return 2;
    }
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::printf("natjoin_floor: cannot open output: %s\n", std::strerror(errno));
        return 2;
    }
    // One write per line, each line handed to the kernel at once.
    std::size_t start = 0;
    while (start < reference.size()) {
        std::size_t end = reference.find('\n', start);
        end = (end == std::string::npos) ? reference.size() : end + 1;
        if (!write_all(out, reference.data() + start, end - start)) {
            std::printf("natjoin_floor: cannot write output: %s\n", std::strerror(errno));
            return 2;
        }
        start = end;
    }
    return ::close(out) == 0 ? 0 : 2;
}

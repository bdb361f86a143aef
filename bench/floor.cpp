// natjoin_floor INPUT REFERENCE OUTPUT [--pwrite | --shared]
//
// The least work any run of natjoin can do on INPUT: read INPUT whole, then
// write the expected output (REFERENCE, a copy of natjoin's output made
// beforehand) to OUTPUT line by line, one write() per line, as natjoin does.
// No parsing, no joining. Exit status 0 on success, 2 if a file cannot be used.
//
// For measuring what a write costs: --pwrite writes each line with pwrite() at
// the offset of its first byte, --shared with write() while a second descriptor
// holds the open file (as when two descriptor tables hold it).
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

bool use_pwrite = false;
off_t written = 0;  // with --pwrite: where the next byte goes

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = use_pwrite ? ::pwrite(fd, p, n, written) : ::write(fd, p, n);
        if (w > 0) written += w;
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Writes REFERENCE to `out` one line per write(), reading it a block at a time
// so that holding it costs next to nothing.
bool copy_lines(const char* path, int out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string pending;  // bytes read but not yet written: at most one partial line
    std::string block(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        pending.append(block.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (!write_all(out, pending.data() + start, end + 1 - start)) {
                ::close(fd);
                return false;
            }
        pending.erase(0, start);
    }
    ::close(fd);
    return pending.empty() || write_all(out, pending.data(), pending.size());
}

}  // namespace

int main(int argc, char** argv) {
    const bool shared = argc == 5 && std::strcmp(argv[4], "--shared") == 0;
    use_pwrite = argc == 5 && std::strcmp(argv[4], "--pwrite") == 0;
    if (argc != 4 && !shared && !use_pwrite) {
        std::puts("Usage: natjoin_floor INPUT REFERENCE OUTPUT [--pwrite | --shared]");
        return 2;
    }
    std::string input;
    if (!read_whole(argv[1], input)) {
        std::printf("natjoin_floor: cannot read the input: %s\n", std::strerror(errno));
        return 2;
    }
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::printf("natjoin_floor: cannot open the output: %s\n", std::strerror(errno));
        return 2;
    }
    const int second = shared ? ::dup(out) : -1;
    if (shared && second < 0) {
        std::printf("natjoin_floor: cannot copy the output's descriptor: %s\n",
                    std::strerror(errno));
        return 2;
    }
    if (!copy_lines(argv[2], out)) {
        std::printf("natjoin_floor: cannot copy the reference: %s\n", std::strerror(errno));
        return 2;
    }
    return ::close(out) == 0 ? 0 : 2;
}

/*
 * Exercises posix::CopyFileData by filling an unnamed temporary file or a pipe, copying into a
 * second, empty file, and reading that one back from its start. The limit is tried both above and
 * below the 300000 bytes of the source.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "posix/posix.h"

namespace {

// A file of this process alone, gone once closed.
posix::UniqueFd TempFile(const std::string& content) {
    char path[] = "/tmp/file-copy-XXXXXX";
    posix::UniqueFd fd(mkstemp(path));
    // The name goes at once; the open descriptor alone keeps the file alive.
    unlink(path);
    EXPECT_EQ(write(fd.Get(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    // The write left the offset at the end, where a copy would find nothing to read.
    lseek(fd.Get(), 0, SEEK_SET);
    return fd;
}

std::string ContentOf(int fd) {
    std::string data;
    lseek(fd, 0, SEEK_SET);
    EXPECT_TRUE(posix::ReadToEnd(fd, 1 << 20, &data));
    return data;
}

// The kernel's copy between files, and the copy through a buffer where it has none (a pipe).
TEST(CopyFileDataTest, CopiesFromFilesAndFromPipesUpToTheLimitOrTheEnd) {
    const std::string content(300000, 'x');
    struct Case {
        const char* name;
        uint64_t most;
        std::string copied;
    };
    const Case cases[] = {
        {"all", UINT64_MAX, content},
        {"a part", 1000, content.substr(0, 1000)},
    };
    for (const Case& c : cases) {
        posix::UniqueFd in = TempFile(content);
        posix::UniqueFd out = TempFile("");
        EXPECT_TRUE(posix::CopyFileData(in.Get(), out.Get(), c.most)) << c.name;
        EXPECT_EQ(ContentOf(out.Get()), c.copied) << c.name;
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    posix::UniqueFd read_end(pipe_fds[0]);
    ASSERT_EQ(write(pipe_fds[1], "piped", 5), 5);
    // With no limit on the copy, the pipe's end is what stops it, and a pipe reports its end once
    // no write end is open.
    close(pipe_fds[1]);
    posix::UniqueFd out = TempFile("");
    EXPECT_TRUE(posix::CopyFileData(read_end.Get(), out.Get(), UINT64_MAX));
    EXPECT_EQ(ContentOf(out.Get()), "piped");
}

}  // namespace

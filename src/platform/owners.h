// Owners for the OS resources the tool holds: a descriptor, a stream, a
// pipe, a C allocation. Every path that leaves a scope releases what it holds.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <utility>

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int iFd) : m_iFd(iFd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_iFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_iFd; }
    explicit operator bool() const { return m_iFd >= 0; }
    int release() { return std::exchange(m_iFd, -1); }
    void reset(int iFd = -1) {
        if (m_iFd >= 0) close(m_iFd);
        m_iFd = iFd;
    }

  private:
    int m_iFd = -1;
};

struct FileCloser {
    void operator()(FILE* pstFile) const {
        if (pstFile) fclose(pstFile);
    }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct PipeCloser {
    void operator()(FILE* pstPipe) const {
        if (pstPipe) pclose(pstPipe);
    }
};
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>

namespace test_support {

class TempDir {
public:
    // In the system's folder for temporary files, or in `parent`.
    TempDir();
    explicit TempDir(const std::filesystem::path& parent);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support

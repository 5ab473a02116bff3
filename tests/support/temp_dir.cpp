/*
 * Creates a uniquely named directory with mkdtemp and removes it recursively on destruction,
 * ignoring removal errors.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace test_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string name = (parent / "orbine-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so name then holds the created path.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support

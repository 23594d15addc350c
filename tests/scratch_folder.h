// A folder of its own under /tmp for one test's files, gone at the end whatever the test did.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

struct scratch_folder {
    std::string path;  // empty where the folder could not be made

    explicit scratch_folder(const std::string& prefix) {
        std::string name = "/tmp/" + prefix + ".XXXXXX";
        path = mkdtemp(name.data()) != nullptr ? name : "";
    }
    ~scratch_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    // Writes the file `name` whole, and gives its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

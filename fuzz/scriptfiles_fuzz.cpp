// Script source lists and the parse cache from arbitrary files. The input is
// a small file tree: the text up to the first "#FILE" line is the list
// "ROOT.SRC"; each "#FILE <name>" line starts a further file (source lists
// and source files, in at most one level of sub-folders), each
// "#CACHE <k> <offset>" line bytes written over the k-th parse-cache file at
// the offset (nothing after it: the file is cut there). The list is compiled
// once writing the parse caches (nested lists, wildcards), the caches are
// changed, and the list is compiled again reading them back.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"
#include "fuzz/tempfolder_testsupport.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

void IgnoreFatal() {}

const std::string& SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("scriptfiles");
    zerr.onFatal = &IgnoreFatal;
    zFILE::SetRootDirectory(zSTRING(dir));
    return dir;
}

struct Section {
    std::string head;  // the marker line without its marker, empty for the root list
    std::string body;
};

std::vector<Section> Split(const std::string& input) {
    std::vector<Section> out(1);
    size_t pos = 0;
    while (pos < input.size()) {
        size_t end = input.find('\n', pos);
        const size_t next = end == std::string::npos ? input.size() : end + 1;
        const std::string line = input.substr(pos, next - pos);
        if (line.rfind("#FILE ", 0) == 0 || line.rfind("#CACHE ", 0) == 0) {
            std::string head = line;
            while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
            out.push_back({head, {}});
        } else {
            out.back().body += line;
        }
        pos = next;
    }
    return out;
}

// A file name of letters, digits, '_', '.', '*'-free, with at most one folder.
bool SafeName(const std::string& name) {
    if (name.empty() || name.size() > 40 || name[0] == '.' || name.find("..") != std::string::npos) return false;
    int folders = 0;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            ++folders;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    }
    return folders <= 1 && name.back() != '/' && name.back() != '\\';
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (FILE* f = std::fopen(path.string().c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::vector<fs::path> CacheFiles(const std::string& dir) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(dir, error))
        if (e.is_regular_file() && e.path().filename().string().find('#') != std::string::npos) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void PatchCache(const std::string& dir, const std::string& head, const std::string& bytes) {
    const std::vector<fs::path> caches = CacheFiles(dir);
    if (caches.empty()) return;
    char* end = nullptr;
    const unsigned long k = std::strtoul(head.c_str() + 7, &end, 10);
    const unsigned long at = std::strtoul(end, nullptr, 10);
    const fs::path& file = caches[k % caches.size()];
    std::string content;
    if (FILE* f = std::fopen(file.string().c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
        std::fclose(f);
    }
    const size_t offset = std::min<size_t>(at, content.size());
    if (bytes.empty()) content.resize(offset);
    else content.replace(offset, std::min(bytes.size(), content.size() - offset), bytes);
    WriteHostFile(file, content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string& dir = SetUp();
    if (size > (1u << 16)) return 0;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(dir, error)) fs::remove_all(e.path(), error);

    const std::vector<Section> sections = Split(std::string(reinterpret_cast<const char*>(data), size));
    WriteHostFile(fs::path(dir) / "ROOT.SRC", sections[0].body);
    for (const Section& s : sections) {
        if (s.head.rfind("#FILE ", 0) != 0) continue;
        std::string name = s.head.substr(6);
        if (!SafeName(name)) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        WriteHostFile(fs::path(dir) / name, s.body);
    }

    {
        zCScriptParser writer(100);
        writer.EnableParseCacheWrite(1);
        if (writer.CompileSourceList("ROOT.SRC") == 0) writer.LinkCode();
    }
    for (const Section& s : sections)
        if (s.head.rfind("#CACHE ", 0) == 0) PatchCache(dir, s.head, s.body);
    zCScriptParser reader(100);
    reader.EnableParseCacheRead(1);
    if (reader.CompileSourceList("ROOT.SRC") == 0 && reader.LinkCode() == 0 &&
        zCScriptParserTestAccess::VerifyCode(reader) != 1)
        std::abort();
    return 0;
}

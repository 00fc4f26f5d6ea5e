#include "plist_file.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace simfw {
namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Result<std::string>::Failure("cannot open " + path.string());
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return Result<std::string>::Failure("cannot read " + path.string());
    }
    return data;
}

std::string TakeString(plist_t node) {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text ? text : "";
    free(text);
    return value;
}

PlistStrings StringValues(plist_t dict) {
    PlistStrings values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!value) {
            free(key);
            break;
        }
        if (key && plist_get_node_type(value) == PLIST_STRING) {
            values[key] = TakeString(value);
        }
        free(key);
    }
    free(iter);
    return values;
}

}  // namespace

Result<PlistStrings> ReadPlistStrings(const std::filesystem::path& path) {
    auto data = ReadWholeFile(path);
    if (!data) {
        return Result<PlistStrings>::Failure(data.error());
    }
    if (data->empty() || data->size() > std::numeric_limits<uint32_t>::max()) {
        return Result<PlistStrings>::Failure(path.string() + " is no property list");
    }
    plist_t parsed = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &parsed);
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_DICT) {
        return Result<PlistStrings>::Failure(path.string() + " is no property-list dictionary");
    }
    return StringValues(parsed);
}

}  // namespace simfw

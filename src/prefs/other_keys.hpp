#pragma once
// The top-level keys of the preferences file that no field of `Prefs` reads, kept in the file's order so that
// a save writes them back. The JSON tree lives behind a pointer, so that the many sources that include
// prefs.hpp need only JSON's declarations; a copy is a deep copy, and there is always a tree (an object when
// new).

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace varnel_desktop::prefs {

class OtherKeys {
public:
    OtherKeys();
    OtherKeys(const OtherKeys& other);
    OtherKeys& operator=(const OtherKeys& other);
    ~OtherKeys();

    nlohmann::ordered_json& operator*() { return *keys_; }
    const nlohmann::ordered_json& operator*() const { return *keys_; }
    nlohmann::ordered_json* operator->() { return keys_.get(); }
    const nlohmann::ordered_json* operator->() const { return keys_.get(); }

    friend bool operator==(const OtherKeys& a, const OtherKeys& b);

private:
    std::unique_ptr<nlohmann::ordered_json> keys_;
};

} // namespace varnel_desktop::prefs

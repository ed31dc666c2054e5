// Strict reading of JSON input files (scenarios, captures): every fault is
// thrown as a TQorJsonFault that names the field by its path, such as
// drivers[3].imageBase, and an object must not hold a field nobody asked
// for. The templates work on the user's nlohmann/json type.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TQorJsonFault {
  std::string where;
  std::string what;
};

[[noreturn]] void QorJsonFail(const std::string& where, const std::string& what);

inline std::string QorJsonIndex(const std::string& where, std::size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

template <class Json>
const Json& QorJsonArray(const Json& j, const std::string& where) {
  if (!j.is_array()) QorJsonFail(where, "expected an array");
  return j;
}

// An object whose keys must all be known: Done fails on any field that was
// neither asked with Get nor with Need. A field is found in log n of the
// object's members (a document whose objects keep their members in order
// finds one by going through those before it): an object of more than a
// few members is indexed by key once.
template <class Json>
class TQorJsonObject {
 public:
  TQorJsonObject(const Json& j, std::string where) : j_(j), where_(std::move(where)) {
    if (!j.is_object()) QorJsonFail(where_, "expected an object");
    if (j.size() > 8) {
      index_.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) index_.emplace_back(it.key(), &*it);
      std::sort(index_.begin(), index_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  }
  // The field, or null when it is absent (an optional field).
  const Json* Get(const char* key) {
    used_.insert(key);
    if (!index_.empty()) {
      const std::string_view k(key);
      const auto at = std::lower_bound(index_.begin(), index_.end(), k,
                                       [](const auto& member, std::string_view x) { return member.first < x; });
      return at != index_.end() && at->first == k ? at->second : nullptr;
    }
    const auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  const Json& Need(const char* key) {
    const Json* v = Get(key);
    if (!v) QorJsonFail(where_, std::string("missing field \"") + key + "\"");
    return *v;
  }
  // The path of a field of this object.
  std::string At(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
  void Done() const {
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!used_.count(it.key())) QorJsonFail(At(it.key().c_str()), "unknown field");
  }

 private:
  const Json& j_;
  std::string where_;
  std::set<std::string> used_;
  std::vector<std::pair<std::string_view, const Json*>> index_;  // by key, for a larger object
};

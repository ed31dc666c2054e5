#include "qorKnownDrivers.h"

#include <array>
#include <utility>

#include "qorHtml.h"
#include "qorUtf8Text.h"

namespace {

struct TQorBuiltinKnownDriver {
  const char* id;
  char category;  // 'v' vulnerable, 'm' malicious
  const char* originalFileName;
  const char* fileName;
  const char* company;
  const char* fileVersion;
  char loadsDespiteHvci;  // 'T', 'F' or 0 unknown
  const char* sha256;        // 32 bytes, or null
  const char* authenticode;  // 32 bytes, or null
};

#include "qorKnownDriversData.inc"

std::optional<TQorSha256> Digest(const char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  TQorSha256 d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(bytes[i]);
  return d;
}

// --- the list file's reader -------------------------------------------------

constexpr std::array<const char*, 9> kColumns = {"id",      "category",           "original_filename",
                                                 "filename", "sha256",            "authentihash_sha256",
                                                 "company",  "file_version",      "loads_despite_hvci"};
enum : std::size_t { kId, kCategory, kOriginal, kFileName, kSha256, kAuthenticode, kCompany, kVersion, kHvci };

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) without NUL.
bool WellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07, min = 0x10000;
    else return false;
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n + 1;
  }
  return true;
}

// One record of the file, field by field, with the line it began on.
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  std::size_t line() const { return line_; }
  // The next record; false with fault set when it is not well formed.
  bool Next(std::vector<std::string>& fields, TQorListFault& fault) {
    fields.clear();
    const std::size_t start = at_;
    const std::size_t firstLine = line_;
    std::string field;
    bool quoted = false;      // inside quotes
    bool wasQuoted = false;   // this field began with a quote
    for (;;) {
      if (at_ - start > kQorMaxListLineSize) {
        fault = {firstLine, L"the line is longer than " + std::to_wstring(kQorMaxListLineSize) + L" bytes"};
        return false;
      }
      if (at_ >= text_.size()) {
        if (quoted) {
          fault = {firstLine, L"a quoted field is not closed before the end of the file"};
          return false;
        }
        fields.push_back(std::move(field));
        return true;
      }
      const char c = text_[at_++];
      if (quoted) {
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++line_;
          field += c;
        }
        continue;
      }
      if (c == ',') {
        fields.push_back(std::move(field));
        field.clear();
        wasQuoted = false;
        continue;
      }
      if (c == '\n' || (c == '\r' && at_ < text_.size() && text_[at_] == '\n')) {
        if (c == '\r') ++at_;
        ++line_;
        fields.push_back(std::move(field));
        return true;
      }
      if (c == '"') {
        if (!field.empty() || wasQuoted) {
          fault = {line_, L"a quote stands inside a field that is not quoted"};
          return false;
        }
        quoted = wasQuoted = true;
        continue;
      }
      if (wasQuoted) {
        fault = {line_, L"text follows the closing quote of a field"};
        return false;
      }
      if (c == '\r') {
        fault = {line_, L"a carriage return stands outside a quoted field"};
        return false;
      }
      field += c;
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

bool IsSha256Text(const std::string& s, std::optional<TQorSha256>& out) {
  if (s.empty()) {
    out.reset();
    return true;
  }
  TQorSha256 d{};
  if (!QorParseSha256(std::string_view(s), d)) return false;
  out = d;
  return true;
}

std::wstring Lower(const std::string& s) {
  std::wstring w;
  for (const char c : s) w.push_back(static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return w;
}

std::wstring Wide(const char* s) { return QorUtf8ToWide(s); }

std::wstring Count(std::size_t n) { return std::to_wstring(n); }

}  // namespace

void TQorKnownDriverList::Index(std::unordered_map<TQorSha256, std::size_t, TQorSha256Hasher>& index,
                                const TQorSha256& key, std::size_t row) {
  const auto [at, added] = index.emplace(key, row);
  if (!added && entries_[row].malicious && !entries_[at->second].malicious) at->second = row;
}

void TQorKnownDriverList::Add(TQorKnownDriver entry, const std::optional<TQorSha256>& file,
                              const std::optional<TQorSha256>& image) {
  if (!file && !image) return;
  entries_.push_back(std::move(entry));
  hashes_.emplace_back(file, image);
  const std::size_t row = entries_.size() - 1;
  if (file) Index(byFile_, *file, row);
  if (image) Index(byImage_, *image, row);
}

void TQorKnownDriverList::AddAll(const TQorKnownDriverList& other) {
  for (std::size_t row = 0; row < other.entries_.size(); ++row)
    Add(other.entries_[row], other.hashes_[row].first, other.hashes_[row].second);
}

std::optional<TQorKnownDriverList::TMatch> TQorKnownDriverList::Find(const std::optional<TQorSha256>& file,
                                                                     const std::optional<TQorSha256>& image) const {
  if (file) {
    const auto it = byFile_.find(*file);
    if (it != byFile_.end()) return TMatch{&entries_[it->second], false};
  }
  if (image) {
    const auto it = byImage_.find(*image);
    if (it != byImage_.end()) return TMatch{&entries_[it->second], true};
  }
  return std::nullopt;
}

bool QorParseKnownDriverList(std::string_view text, TQorKnownDriverList& out, TQorListFault& fault) {
  if (text.size() > kQorMaxListFileSize) {
    fault = {1, L"the file is larger than " + Count(kQorMaxListFileSize / (1024 * 1024)) + L" MB"};
    return false;
  }
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    fault = {1, L"the file is in UTF-16, not in UTF-8"};
    return false;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  TCsvReader reader(text);
  std::vector<std::string> fields;
  std::size_t line = reader.line();
  if (!reader.Next(fields, fault)) return false;
  std::array<std::size_t, kColumns.size()> column{};
  const std::size_t width = fields.size();
  for (std::size_t k = 0; k < kColumns.size(); ++k) {
    std::size_t found = width;
    for (std::size_t f = 0; f < width; ++f) {
      if (fields[f] != kColumns[k]) continue;
      if (found != width) {
        fault = {line, L"the header names the column " + Wide(kColumns[k]) + L" twice"};
        return false;
      }
      found = f;
    }
    if (found == width) {
      fault = {line, L"the header lacks the column " + Wide(kColumns[k])};
      return false;
    }
    column[k] = found;
  }

  TQorKnownDriverList list;
  while (!reader.AtEnd()) {
    line = reader.line();
    if (!reader.Next(fields, fault)) return false;
    if (fields.size() == 1 && fields[0].empty()) continue;  // an empty line
    if (fields.size() != width) {
      fault = {line, L"the row has " + Count(fields.size()) + L" fields, the header " + Count(width)};
      return false;
    }
    for (const std::string& f : fields) {
      if (!WellFormedUtf8(f)) {
        fault = {line, L"the row is not UTF-8 text"};
        return false;
      }
    }
    const auto field = [&](std::size_t k) -> const std::string& { return fields[column[k]]; };
    TQorKnownDriver entry;
    const std::wstring category = Lower(field(kCategory));
    if (category != L"vulnerable" && category != L"malicious") {
      fault = {line, L"the category is neither \"vulnerable\" nor \"malicious\""};
      return false;
    }
    entry.malicious = category == L"malicious";
    std::optional<TQorSha256> file, image;
    if (!IsSha256Text(field(kSha256), file)) {
      fault = {line, L"the column sha256 holds no SHA-256 (64 hexadecimal digits)"};
      return false;
    }
    if (!IsSha256Text(field(kAuthenticode), image)) {
      fault = {line, L"the column authentihash_sha256 holds no SHA-256 (64 hexadecimal digits)"};
      return false;
    }
    if (!file && !image) {
      fault = {line, L"the row has neither a sha256 nor an authentihash_sha256"};
      return false;
    }
    const std::wstring hvci = Lower(field(kHvci));
    if (hvci == L"true") entry.loadsDespiteHvci = true;
    else if (hvci == L"false") entry.loadsDespiteHvci = false;
    else if (!hvci.empty()) {
      fault = {line, L"the column loads_despite_hvci is neither TRUE, FALSE nor empty"};
      return false;
    }
    if (list.Count() >= kQorMaxListEntries) {
      fault = {line, L"the file has more than " + Count(kQorMaxListEntries) + L" rows"};
      return false;
    }
    entry.id = QorUtf8ToWide(field(kId));
    entry.originalFileName = QorUtf8ToWide(field(kOriginal));
    entry.fileName = QorUtf8ToWide(field(kFileName));
    entry.company = QorUtf8ToWide(field(kCompany));
    entry.fileVersion = QorUtf8ToWide(field(kVersion));
    list.Add(std::move(entry), file, image);
  }
  if (list.Count() == 0) {
    fault = {reader.line(), L"the file lists no driver"};
    return false;
  }
  out = std::move(list);
  return true;
}

const TQorKnownDriverList& QorBuiltinKnownDriverList() {
  static const TQorKnownDriverList list = [] {
    TQorKnownDriverList l;
    for (const TQorBuiltinKnownDriver& b : kQorBuiltinKnownDrivers) {
      TQorKnownDriver entry;
      entry.id = Wide(b.id);
      entry.malicious = b.category == 'm';
      entry.originalFileName = Wide(b.originalFileName);
      entry.fileName = Wide(b.fileName);
      entry.company = Wide(b.company);
      entry.fileVersion = Wide(b.fileVersion);
      if (b.loadsDespiteHvci) entry.loadsDespiteHvci = b.loadsDespiteHvci == 'T';
      l.Add(std::move(entry), Digest(b.sha256), Digest(b.authenticode));
    }
    return l;
  }();
  return list;
}

TQorKnownDriverListInUse QorChooseKnownDriverList(const TQorListFileAnswer& file) {
  TQorKnownDriverListInUse use;
  const TQorKnownDriverList& builtin = QorBuiltinKnownDriverList();
  use.builtinEntries = builtin.Count();
  if (file.present && !file.readable) use.fileUnreadable = true;
  if (file.present && file.readable) {
    TQorKnownDriverList read;
    TQorListFault fault;
    if (QorParseKnownDriverList(file.bytes, read, fault)) {
      // The file adds to the built-in rows, which come first.
      auto list = std::make_shared<TQorKnownDriverList>(builtin);
      list->AddAll(read);
      use.fileEntries = read.Count();
      use.list = std::move(list);
      use.fromFile = true;
      return use;
    }
    use.fileFault = fault;
  }
  // The built-in list lives as long as the program: shared without owner.
  use.list = std::shared_ptr<const TQorKnownDriverList>(std::shared_ptr<void>(), &builtin);
  return use;
}

const char* QorKnownDriverFileState(const TQorKnownDriverListInUse& use) {
  if (use.fromFile) return "added";
  if (use.fileUnreadable) return "unreadable";
  if (use.fileFault) return "damaged";
  return "none";
}

std::wstring QorKnownDriverListHtml(const TQorKnownDriverListInUse& use) {
  if (!use.list) return std::wstring();
  const std::size_t n = use.list->Count();
  const std::wstring entries = Count(n) + (n == 1 ? L" entry" : L" entries");
  if (use.fromFile)
    return L"The loaded drivers were compared with the built-in list of known vulnerable and malicious drivers (" +
           Count(use.builtinEntries) + (use.builtinEntries == 1 ? L" entry" : L" entries") +
           L"; its origin and license are named in the About box) and the " + Count(use.fileEntries) +
           (use.fileEntries == 1 ? L" entry" : L" entries") + L" of the file " + std::wstring(kQorKnownDriverListFile) +
           L" beside the program added to it (" + entries + L"). ";
  std::wstring html = L"The loaded drivers were compared with the built-in list of known vulnerable and malicious "
                      L"drivers (" + entries + L"; its origin and license are named in the About box). ";
  if (use.fileUnreadable)
    html += L"The file " + std::wstring(kQorKnownDriverListFile) +
            L" beside the program could not be read, so the built-in list was used instead. ";
  if (use.fileFault)
    html += L"The file " + std::wstring(kQorKnownDriverListFile) + L" beside the program was not used: line " +
            Count(use.fileFault->line) + L": " + QorHtmlEscape(use.fileFault->what) +
            L". The built-in list was used instead. ";
  return html;
}

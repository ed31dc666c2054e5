// Signature and checksum checks of driver files, with a result cache per
// file for the whole run, and the texts of the result codes.
//
// Code: 0 signed, 1 unknown error, 2 no signature (or no valid checksum),
// 3 form unknown, 4 trust provider unknown, 5 distrusted, 6 not trusted,
// 7 file not found, 8 bad digest, 9 checksum OK.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qorFSredir.h"

class TQorFileVerifier {
 public:
  // runFolder is the program's private run folder (QorCreateRunFolder): the
  // copies checked by the trust library are written there, never into the
  // shared temporary folder. With disableRedir the verifier owns a
  // redirection guard and reads files with WOW64 redirection off.
  TQorFileVerifier(bool disableRedir, std::wstring runFolder);
  ~TQorFileVerifier();

  TQorFileVerifier(const TQorFileVerifier&) = delete;
  TQorFileVerifier& operator=(const TQorFileVerifier&) = delete;

  // Authenticode check of the file through qorVerifySigEx: 0 to 6, or 7 when
  // the file does not exist (not cached, so the next call looks again). A
  // file without an embedded signature is looked up in the system's
  // catalogs.
  std::int32_t VerifySignature(const std::wstring& fileName);
  // What signs the file, after VerifySignature: L"embedded", L"catalog: "
  // and the catalog's path, or empty when the file is not signed (or does
  // not exist).
  std::wstring SignatureSource(const std::wstring& fileName);
  // 9 when the stored PE checksum is non-zero and correct, 2 otherwise, 7
  // when the file does not exist (not cached).
  std::int32_t HasCheckSum(const std::wstring& fileName);
  // The text shown for a result code; "Unknown" outside 0 to 9.
  static std::wstring GetVerificationResult(std::int32_t v);
  // The "Signature" text of a driver image: the signature check, and when
  // that does not answer 0, the checksum check; then the result's text.
  std::wstring SignatureText(const std::wstring& fileName);

  bool disableRedir() const { return _disableRedir; }
  const std::wstring& runFolder() const { return runFolder_; }

 private:
  bool FileExists(const std::wstring& fileName) const;
  std::int32_t VerifyCopy(const std::vector<std::uint8_t>& data, const std::wstring& fileName, std::wstring& catalog);

  bool _disableRedir;
  std::map<std::wstring, std::int32_t> checkSum;  // lower-cased file name -> code
  std::map<std::wstring, std::int32_t> verified;  // lower-cased file name -> code
  std::map<std::wstring, std::wstring> sources;   // lower-cased file name -> what signs it
  std::unique_ptr<TFSRedir> redir;
  std::wstring runFolder_;
  unsigned copyCount_ = 0;
};

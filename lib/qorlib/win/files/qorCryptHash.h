// The system's SHA-256 (CryptoAPI) and the hashing of a driver file with it.
// CryptoAPI has SHA-256 from Windows XP SP3 on (the provider
// PROV_RSA_AES with CALG_SHA_256); before that the maker gives nothing and
// files get no hashes.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "qorFileHashes.h"

class TFSRedir;

// One provider context for the whole process's hashes, acquired on first
// use (CRYPT_VERIFYCONTEXT: no key container), never with redirection off
// (it loads the provider's library). A failed acquisition is tried again on
// the next call; until one succeeds the maker gives null, as it does when
// the provider has no SHA-256.
TQorSha256Maker QorCryptSha256();

// Hashes a file (both hashes, one read with shared access so that a loaded
// driver's file can be read). With redir, redirection is off for opening the
// file only. Neither hash when the file cannot be opened or read.
TQorFileHashes QorHashFileOnSystem(const std::wstring& path, TFSRedir* redir = nullptr);

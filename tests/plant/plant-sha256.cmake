# Writes the SHA-256 of FILE to OUT as lower-case hexadecimal, with CMake's
# own hash: the tests compare the program's hash of the planted process's
# file with it.
file(SHA256 "${FILE}" hash)
file(WRITE "${OUT}" "${hash}\n")

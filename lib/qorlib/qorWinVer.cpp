/*
 * Decides from a version record whether a system is new enough; NT 6.1 passes the second test only
 * with orLater.
 */
#include "qorWinVer.h"

bool IsWinXPOrLaterVersion(const TQorOSVersion& v) {
  return v.platformId == kQorPlatformNT && v.majorVersion >= 5 && v.buildNumber >= 2600;
}

bool IsVistaOrLaterVersion(const TQorOSVersion& v, bool orLater) {
  if (v.platformId != kQorPlatformNT) return false;
  return orLater ? v.majorVersion >= 6 : (v.majorVersion == 6 && v.minorVersion == 0);
}

#include "qorJsonFields.h"

void QorJsonFail(const std::string& where, const std::string& what) { throw TQorJsonFault{where, what}; }

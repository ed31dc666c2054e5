#include "qorCollectDrivers.h"

void QorCollectDrivers(const void*, std::size_t, TQorDbView&, TQorModuleTable&, IQorUsermodeFacts&) {}

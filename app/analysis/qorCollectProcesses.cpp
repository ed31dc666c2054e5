/*
 * Defines a seven-parameter QorCollectProcesses that does nothing with its arguments.
 */
#include "qorCollectProcesses.h"

void QorCollectProcesses(const TQorStringList&, const void*, std::size_t, const std::wstring&, const std::wstring&,
                         TQorDbView&, IQorUsermodeFacts&) {}

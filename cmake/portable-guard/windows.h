// Stands first on the include path of every portable target: a portable
// unit builds and is tested natively, so it never includes <windows.h>.
// Windows calls belong in a Windows layer (lib/qorlib/win/, driverlink/win/,
// sim/win/, app/) or in a <unit>_win.cpp platform file.
#error "a portable unit includes <windows.h>: move the Windows call into a Windows layer"

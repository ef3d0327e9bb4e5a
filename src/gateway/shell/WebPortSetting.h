// Where the web interface listens when the command line and the environment
// say nothing: the DWORD value "WebPort" of the key "Software\Harlund\Pellgate"
// (HKCU), else 20080.
#pragma once

namespace shell {

// The stored port, or the default when the value is missing, not a DWORD or
// out of range 1..65535.
int WebPortSetting();

}  // namespace shell

// What the component tells hosts beyond its items: the variables whose values are secrets (never
// shown, written or logged in clear) and the configuration of a typical fitting, which hosts use
// when they are given none: the second current output and the pulse/frequency output fitted,
// customer access level, metric units, and a valid element for every index variable.
#pragma once

namespace kvx::catalogue {

inline constexpr const char* kSecretVariables[] = {"HMIACCESSCODE", "HMIPRIVATECODE"};

inline constexpr const char kDefaultConfiguration[] = R"({
  "variables": {
    "HMISTATELOCKING": 1,
    "HWBLOCKTABLEENTRY2": 96,
    "HWBLOCKTABLEENTRY3": 68,
    "HWBLOCKTABLEENTRY4": 0,
    "VERSIONINFOINPOUTPTYPE": 11,
    "SYSUNITMASSFLOW": 6,
    "SYSUNITMASS": 1,
    "SYSUNITVOLFLOW": 18,
    "SYSUNITVOL": 4,
    "SYSUNITDENSITY": 3,
    "SYSUNITTEMPERATURE": 0,
    "SYSUNITPRESSURE": 0,
    "SYSUNITNOMINALDIAMETER": 0,
    "MEASVARMASSFLOW": 1250.5,
    "MEASVARVOLFLOW": 1252.1,
    "MEASVARDENSITY": 0.9982,
    "MEASVARTEMPERATURE": 20.4,
    "TOTASSIGN": 1,
    "TOTUNITMASS": 1,
    "TOTUNITVOL": 4,
    "TOTSUM": 48210.25,
    "CURROUTPASSIGN": 2,
    "CURROUTPASSIGN2": 7,
    "CURROUTPSPAN": 2,
    "CURROUTPSIMMODE": 0,
    "CURROUTPADJSEL": 0,
    "PULSEFREQOUTPOPERATIONMODE": 1,
    "FREQOUTPASSIGN": 2,
    "PROCPARAASSIGNLOWFLOW": 1,
    "PROCPARADENSITYSETVAL": 0.9982,
    "HMIASSIGNLINE": 1,
    "HMIASSIGNLINE2": 7,
    "varIdx11": 2917,
    "varIdx12": 2,
    "varIdx13": 2,
    "varIdx14": 2,
    "varIdx21": 630,
    "tag": "FT-101",
    "device_status": 0,
    "__KVX__LASTCOMMUNICATIONSTATUS": 0,
    "header_state": 0
  }
}
)";

}  // namespace kvx::catalogue

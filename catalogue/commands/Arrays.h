// The 8 item arrays. The parameter tables map a device parameter's index to the variable of one
// sub-index; `transmitter_variables` holds the device-variable collections, `dynamic_variables`
// the primary and secondary variable chosen from them. Elements stand in the order listed here,
// which is not always ascending index order. The rows' order is the creation and dispatch order.
#pragma once

#include "catalogue/commands/Rows.h"

namespace kvx::cmds {

// Sub-index 1 of commands 174 and 175 (index variable varIdx11). The groups are for reading only.
// clang-format off
inline constexpr ArrayElement kParams1SubIdx1[] = {
    // Measured values and their display
    {617, "MEASVARMASSFLOW"},
    {618, "MEASVARVOLFLOW"},
    {620, "MEASVARDENSITY"},
    {623, "MEASVARTEMPERATURE"},
    {628, "MEASVARDISPFLOWDIRECTION"},
    {635, "MEASVARDISPTESTPOINT"},
    // System units
    {868, "SYSUNITMASSFLOW"},
    {869, "SYSUNITMASS"},
    {870, "SYSUNITVOLFLOW"},
    {871, "SYSUNITVOL"},
    {874, "SYSUNITDENSITY"},
    {877, "SYSUNITTEMPERATURE"},
    {896, "SYSUNITNOMINALDIAMETER"},
    {899, "SYSUNITPRESSURE"},
    // Local display and access
    {1636, "HMILANGUAGE"},
    {1646, "HMIACCESSCODE"},
    {1647, "HMIPRIVATECODE"},
    {1648, "HMISTATELOCKING"},
    {1666, "HMIASSIGNLINE"},
    {1667, "HMIASSIGNLINE2"},
    {1693, "HMIHUNDREDPERCENTMASSFLOW"},
    {1694, "HMIHUNDREDPERCENTVOLFLOW"},
    {1669, "HMIFORMAT"},
    {1638, "HMIDAMPING"},
    {1639, "HMILCDCONTRAST"},
    {1656, "HMITST"},
    {1658, "HMIDISPLAYTYPE"},
    // Totalizer
    {1892, "TOTASSIGN"},
    {1902, "TOTSUM"},
    {1903, "TOTOVERFLOW"},
    {1893, "TOTUNITMASS"},
    {1894, "TOTUNITVOL"},
    {1899, "TOTRST"},
    {1897, "TOTFAILSAFEMODE"},
    {1912, "TOTSUMINVENT"},
    {1913, "TOTOVERFLOWINVENT"},
    {1904, "TOTSUMTOT"},
    {1914, "TOTSUMINVENTTOT"},
    {1896, "TOTMODE"},
    // Current outputs 1 and 2
    {2916, "CURROUTPASSIGN"},
    {2917, "CURROUTPSPAN"},
    {2918, "CURROUTPASSIGNEDVAL04MA"},
    {2919, "CURROUTPASSIGNEDVAL20MA"},
    {2920, "CURROUTPMEASURINGMODE"},
    {2921, "CURROUTPTIMECONST"},
    {2922, "CURROUTPFAILSAFEMODE"},
    {2923, "CURROUTPNOMINALCURR"},
    {2924, "CURROUTPSIMMODE"},
    {2925, "CURROUTPSIMVAL"},
    {2926, "CURROUTPADJSEL"},
    {2927, "CURROUTPADJVAL"},
    {3172, "CURROUTPASSIGN2"},
    {3173, "CURROUTPSPAN2"},
    {3174, "CURROUTPASSIGNEDVAL04MA2"},
    {3175, "CURROUTPASSIGNEDVAL20MA2"},
    {3176, "CURROUTPMEASURINGMODE2"},
    {3177, "CURROUTPTIMECONST2"},
    {3178, "CURROUTPFAILSAFEMODE2"},
    {3179, "CURROUTPNOMINALCURR2"},
    {3180, "CURROUTPSIMMODE2"},
    {3181, "CURROUTPSIMVAL2"},
    {3182, "CURROUTPADJSEL2"},
    {3183, "CURROUTPADJVAL2"},
    // Pulse/frequency output
    {3940, "PULSEFREQOUTPOPERATIONMODE"},
    {3941, "FREQOUTPASSIGN"},
    {3943, "FREQOUTPENDFREQ"},
    {3944, "FREQOUTPSTARTVAL"},
    {3945, "FREQOUTPENDVAL"},
    {3947, "FREQOUTPSIGNAL"},
    {3948, "FREQOUTPTIMECONST"},
    {3949, "FREQOUTPFAILSAFEMODE"},
    {3950, "FREQOUTPFAILSAFEVAL"},
    {3951, "FREQOUTPNOMINALVAL"},
    {3952, "FREQOUTPSIMMODE"},
    {3953, "FREQOUTPSIMVAL"},
    {3960, "PULSEOUTPASSIGN"},
    {3961, "PULSEOUTPVAL"},
    {3962, "PULSEOUTPWIDTH"},
    {3965, "PULSEOUTPSIGNAL"},
    {3967, "PULSEOUTPFAILSAFEMODE"},
    {3946, "FREQOUTPMEASURINGMODE"},
    {3964, "PULSEOUTPMEASURINGMODE"},
    // Relay output
    {4964, "STATERELOUTPASSIGN"},
    {4965, "STATERELOUTPVALON"},
    {4967, "STATERELOUTPVALOFF"},
    {4970, "STATERELOUTPTIMECONST"},
    {4971, "STATERELOUTPNOMINALSTATE"},
    {4972, "STATERELOUTPSIMMODE"},
    {4973, "STATERELOUTPSIMVAL"},
    // Status input
    {5988, "STATEINPASSIGN"},
    {5989, "STATEINPACTIVELEVEL"},
    {5990, "STATEINPMINPULSEWIDTH"},
    {5992, "STATEINPSIM"},
    {5993, "STATEINPSIMVAL"},
    // HART communication
    {8039, "COMMHARTBUSADDRESS"},
    {8040, "COMMHARTPROTOCOL"},
    {8044, "COMMHARTMANUFACTID"},
    {8045, "COMMHARTDEVICEID"},
    // Process parameters
    {8292, "PROCPARAASSIGNLOWFLOW"},
    {8319, "PROCPARALOWFLOWCUTONVAL"},
    {8294, "PROCPARALOWFLOWCUTHYST"},
    {8295, "PROCPARAEPD"},
    {8298, "PROCPARAEPDEMPTYADJUST"},
    {8299, "PROCPARAEPDFULLADJUST"},
    {8297, "PROCPARAEPDRESPONSETIME"},
    {8307, "PROCPARAZEROPOINTADJ"},
    {8308, "PROCPARAZEROPOINT"},
    {8309, "PROCPARADENSITYSETVAL"},
    {8310, "PROCPARAMEASUREFLUID"},
    {8311, "PROCPARADENSITYADJ"},
    {8312, "PROCPARARESTOREORIG"},
    {8313, "PROCPARASTOREORIG"},
    {8347, "PROCPARAPRESSUREMODE"},
    {8348, "PROCPARAPRESSURE"},
    // System parameters
    {8548, "SYSPARAINSTALLEDDIRECTION"},
    {8549, "SYSPARAMEASURINGMODE"},
    {8550, "SYSPARAPOSITIVEZERORETURN"},
    {8554, "SYSPARADENSITYDAMPING"},
    {8555, "SYSPARAFLOWDAMPING"},
    // Supervision
    {9846, "SUPERVISIONPRESENTSYSCONDSTRING"},
    {9847, "SUPERVISIONPREVIOUSSYSCONDSTRING"},
    {9830, "SUPERVISIONASSIGNSYSERROR"},
    {9831, "SUPERVISIONCATEGORYSYSERROR"},
    {9832, "SUPERVISIONASSIGNPROCERROR"},
    {9833, "SUPERVISIONCATEGORYPROCERROR"},
    {9835, "SUPERVISIONALARMDELAY"},
    {9841, "SUPERVISIONRST"},
    {9842, "SUPERVISIONRSTFCTBLOCKFAILURE"},
    {9836, "SUPERVISIONOPERATIONHOURS"},
    {9837, "SUPERVISIONSIMFAILSAFEMODE"},
    {9838, "SUPERVISIONSIMMEASVAR"},
    {9839, "SUPERVISIONSIMVAL"},
    // Version information
    {10084, "VERSIONINFODEVICENAME"},
    {10085, "VERSIONINFODEVICEFAMILY"},
    {10086, "VERSIONINFODEVICETYPE"},
    {10087, "VERSIONINFODEVICEPRODID"},
    {10088, "VERSIONINFOSENSTYPE"},
    {10089, "VERSIONINFOSENSHWREV"},
    {10090, "VERSIONINFOSENSHWID"},
    {10091, "VERSIONINFOSENSPRODID"},
    {10092, "VERSIONINFOSENSDATSWREV"},
    {10094, "VERSIONINFOAMPHWREV"},
    {10095, "VERSIONINFOAMPHWID"},
    {10096, "VERSIONINFOAMPSWREV"},
    {10097, "VERSIONINFOAMPSWID"},
    {10098, "VERSIONINFOAMPPRODID"},
    {10130, "VERSIONINFOSETSWOPTION"},
    {10131, "VERSIONINFOREMOVESWOPTION"},
    {10114, "VERSIONINFOINPOUTPTYPE"},
    {10115, "VERSIONINFOINPOUTPHWREV"},
    {10116, "VERSIONINFOINPOUTPHWID"},
    {10117, "VERSIONINFOINPOUTPSWREV"},
    {10118, "VERSIONINFOINPOUTPSWID"},
    {10119, "VERSIONINFOINPOUTPPRODID"},
    {10124, "VERSIONINFOSUBINPOUTPTYPE1"},
    {10125, "VERSIONINFOSUBINPOUTPHWREV1"},
    {10126, "VERSIONINFOSUBINPOUTPHWID1"},
    {10127, "VERSIONINFOSUBINPOUTPSWREV1"},
    {10128, "VERSIONINFOSUBINPOUTPSWID1"},
    {10129, "VERSIONINFOSUBINPOUTPPRODID1"},
    // Sensor parameters
    {11374, "SENSCORIOLISPARACALFACTOR"},
    {11407, "SENSCORIOLISPARAZEROPOINT"},
    {11388, "SENSCORIOLISPARANOMINALDIAMETERMM"},
    {11389, "SENSCORIOLISPARANOMINALDIAMETERINCH"},
    {11399, "SENSCORIOLISPARASENSORTYPE"},
    {11384, "SENSCORIOLISPARAKM"},
    {11385, "SENSCORIOLISPARAKM2"},
    {11387, "SENSCORIOLISPARAKT"},
    {11382, "SENSCORIOLISPARAKD1"},
    {11383, "SENSCORIOLISPARAKD2"},
    {11376, "SENSCORIOLISPARAEPSILON"},
    {11375, "SENSCORIOLISPARADI"},
    {11398, "SENSCORIOLISPARARELOW"},
    {11397, "SENSCORIOLISPARAREHIGH"},
    {11391, "SENSCORIOLISPARANR"},
    {11364, "SENSCORIOLISPARAA0"},
    {11365, "SENSCORIOLISPARAA1"},
    {11366, "SENSCORIOLISPARAA3"},
    {11367, "SENSCORIOLISPARAA4"},
    {11381, "SENSCORIOLISPARAK1"},
    {11392, "SENSCORIOLISPARAKP"},
    {11368, "SENSCORIOLISPARAC0"},
    {11369, "SENSCORIOLISPARAC1"},
    {11370, "SENSCORIOLISPARAC2"},
    {11371, "SENSCORIOLISPARAC3"},
    {11372, "SENSCORIOLISPARAC4"},
    {11373, "SENSCORIOLISPARAC5"},
    {11378, "SENSCORIOLISPARAFMIN"},
    {11377, "SENSCORIOLISPARAFMAX"},
    {11379, "SENSCORIOLISPARAFSTEP"},
    {11380, "SENSCORIOLISPARAMAXIEXCITE"},
    {11406, "SENSCORIOLISPARAXEXCITESET"},
    {11386, "SENSCORIOLISPARAKSENS"},
    {11404, "SENSCORIOLISPARAUOSCSET"},
    {11405, "SENSCORIOLISPARAWSET"},
    {11402, "SENSCORIOLISPARATESTSIGAMPLITUDE"},
    {11403, "SENSCORIOLISPARATESTSIGFREQUENCY"},
    {11395, "SENSCORIOLISPARAREGULATORFREQGAIN"},
    {11396, "SENSCORIOLISPARAREGULATORFREQTIMECONST"},
    {11393, "SENSCORIOLISPARAREGULATORAMPLGAIN"},
    {11394, "SENSCORIOLISPARAREGULATORAMPLTIMECONST"},
    {11401, "SENSCORIOLISPARASYMREGGAIN"},
    {11408, "SENSCORIOLISPARAMINTEMPMEAS"},
    {11409, "SENSCORIOLISPARAMAXTEMPMEAS"},
    {11410, "SENSCORIOLISPARAMINTEMPCARR"},
    {11411, "SENSCORIOLISPARAMAXTEMPCARR"},
    {11412, "SENSCORIOLISPARAC0ORIG"},
    {11413, "SENSCORIOLISPARAC1ORIG"},
    {11414, "SENSCORIOLISPARAC2ORIG"},
    {11415, "SENSCORIOLISPARAC3ORIG"},
    {11416, "SENSCORIOLISPARAC4ORIG"},
    {11417, "SENSCORIOLISPARAC5ORIG"},
    // Service values
    {12142, "SERVICECORIOLISOSCFREQUENCY"},
    {12143, "SERVICECORIOLISEXCITERCURRENT"},
    {12144, "SERVICECORIOLISTUBEDAMPING"},
    {12145, "SERVICECORIOLISCARRTUBEDAMPING"},
    {12132, "SERVICECORIOLISTESTPOINTSELECT"},
    {12133, "SERVICECORIOLISTESTPOINTVALUE"},
    {12139, "SERVICECORIOLISMONITORINGMODE"},
    {12140, "SERVICECORIOLISOSCAMPLITUDE"},
    {12141, "SERVICECORIOLISOGAINAMPLIFIER"},
    {12135, "SERVICECORIOLISGASMODE"},
    {12136, "SERVICECORIOLISGASTYPE"},
    {12138, "SERVICECORIOLISPARAK3"},
    {12137, "SERVICECORIOLISPARAK2"},
    {12156, "SERVICECORIOLISPRESSUREMODE"},
    {12157, "SERVICECORIOLISPROCPARAPRESSURE"},
};

// The index of the element of sub-index 1 that holds `item`, for the procedures that transfer one
// parameter; a variable that no element (or more than one) holds fails the build.
// (Counted, not compared with null: a sanitizer build cannot compare addresses at compile time.)
consteval int16_t ParameterIndex(std::string_view item) {
    // The number of elements that hold `item`. Counting lets a second match be caught while the
    // loop is still running, and lets a missing one be caught after it.
    int found = 0;
    // This is only a start value. It is never returned, because the function fails unless exactly
    // one element matched and so overwrote it.
    int16_t index = 0;
    // A linear scan over every element in listed order; the table is not sorted by index, so
    // nothing shorter would do. Since the function is consteval, the scan costs nothing at run
    // time.
    for (const ArrayElement& element : kParams1SubIdx1) {
        // The whole name is compared exactly, so a variable whose name merely starts with `item`,
        // such as CURROUTPASSIGN2 against CURROUTPASSIGN, is skipped.
        if (element.item != item) continue;
        // The throw is reached at the second match, when found goes from 1 to 2. In a consteval
        // call that makes the expression non-constant, so the build stops with this text instead
        // of silently taking the later element's index.
        if (++found > 1) throw "the variable stands in two elements of arrVarParams1SubIdx1";
        // For example, ParameterIndex("TOTSUM") finds {1902, "TOTSUM"} and returns 1902, and
        // ParameterIndex("CURROUTPSPAN") returns 2917, the value the default configuration gives
        // varIdx11.
        index = element.index;
    }
    // A misspelt or unlisted name leaves found at 0 and fails the build here, so the placeholder 0
    // can never reach a procedure as a parameter index.
    if (found == 0) throw "no element of arrVarParams1SubIdx1 holds the variable";
    // The result is int16_t. Every index in the sub-index 1 table is at most 12157, so each fits
    // without narrowing.
    return index;
}

// Sub-indexes 2, 3 and 4 (commands 178 and 179; transactions 1 and 2 of commands 180 and 181):
// the module entry and version data of the optional modules 2, 3 and 4 under the same indexes.
inline constexpr ArrayElement kParams1SubIdx2[] = {
    {2, "HWBLOCKTABLEENTRY2"},
    {10124, "VERSIONINFOSUBINPOUTPTYPE2"},
    {10125, "VERSIONINFOSUBINPOUTPHWREV2"},
    {10126, "VERSIONINFOSUBINPOUTPHWID2"},
    {10127, "VERSIONINFOSUBINPOUTPSWREV2"},
    {10128, "VERSIONINFOSUBINPOUTPSWID2"},
    {10129, "VERSIONINFOSUBINPOUTPPRODID2"},
};

// The indexes match kParams1SubIdx2 one for one; only the trailing digit of each variable differs.
// An index variable value of 2 therefore reads HWBLOCKTABLEENTRY3, the slot that kFittedIn
// compares with module codes. The default configuration sets that slot to 68, the pulse/frequency
// output code.
inline constexpr ArrayElement kParams1SubIdx3[] = {
    {2, "HWBLOCKTABLEENTRY3"},
    {10124, "VERSIONINFOSUBINPOUTPTYPE3"},
    {10125, "VERSIONINFOSUBINPOUTPHWREV3"},
    {10126, "VERSIONINFOSUBINPOUTPHWID3"},
    {10127, "VERSIONINFOSUBINPOUTPSWREV3"},
    {10128, "VERSIONINFOSUBINPOUTPSWID3"},
    {10129, "VERSIONINFOSUBINPOUTPPRODID3"},
};

// Slot 4 is the slot kStatusInputFitted compares with the status input code 76. The default
// configuration sets HWBLOCKTABLEENTRY4 to 0, which equals none of the codes in kIoModules, so no
// module rule finds a module in it.
inline constexpr ArrayElement kParams1SubIdx4[] = {
    {2, "HWBLOCKTABLEENTRY4"},
    {10124, "VERSIONINFOSUBINPOUTPTYPE4"},
    {10125, "VERSIONINFOSUBINPOUTPHWREV4"},
    {10126, "VERSIONINFOSUBINPOUTPHWID4"},
    {10127, "VERSIONINFOSUBINPOUTPSWREV4"},
    {10128, "VERSIONINFOSUBINPOUTPSWID4"},
    {10129, "VERSIONINFOSUBINPOUTPPRODID4"},
};

// Sub-index 1 of commands 176 and 177 (index variable varIdx21).
inline constexpr ArrayElement kParams2SubIdx1[] = {
    // Measured-value assignments
    {630, "MEASVARVOLFLOWCYCASSIGN"},
    {641, "MEASVARMASSFLOWCYCASSIGN"},
    {642, "MEASVARSTDVOLFLOWCYCASSIGN"},
    {643, "MEASVARDENSITYCYCASSIGN"},
    {644, "MEASVARSTDDENSITYCYCASSIGN"},
    {645, "MEASVARTEMPERATURECYCASSIGN"},
    {646, "MEASVARRHEOFLOWCYCASSIGN"},
    {647, "MEASVARFLOWINDEXCYCASSIGN"},
    {648, "MEASVARDYNVISCOSITYCYCASSIGN"},
    {649, "MEASVARVOLFLOWCYCASSIGNESS"},
    {650, "MEASVARMASSFLOWCYCASSIGNESS"},
    {651, "MEASVARSTDVOLFLOWCYCASSIGNESS"},
    {652, "MEASVARDENSITYCYCASSIGNESS"},
    {653, "MEASVARSTDDENSITYCYCASSIGNESS"},
    {654, "MEASVARTEMPERATURECYCASSIGNESS"},
    {655, "MEASVARRHEOFLOWCYCASSIGNESS"},
    {656, "MEASVARFLOWINDEXCYCASSIGNESS"},
    {657, "MEASVARDYNVISCOSITYCYCASSIGNESS"},
    // Amplifier parameters
    {11144, "AMPCORIOLISPARADSPMODETOT"},
    {11109, "AMPCORIOLISPARADSPMODE"},
    {11115, "AMPCORIOLISPARAFUNCTIONS"},
    {11111, "AMPCORIOLISPARACALFACTOR"},
    {11116, "AMPCORIOLISPARAGAINDIFFSIGNAL"},
    {11117, "AMPCORIOLISPARAGAINOSCISIGNAL"},
    {11118, "AMPCORIOLISPARAGAINTESTSIGNAL"},
    {11119, "AMPCORIOLISPARAH1CLK"},
    {11120, "AMPCORIOLISPARAH1CLKPERMCL"},
    {11134, "AMPCORIOLISPARAUICONST"},
    {11135, "AMPCORIOLISPARAVCACALCH1"},
    {11139, "AMPCORIOLISPARAVCAOFFCH1"},
    {11136, "AMPCORIOLISPARAVCACALCH2"},
    {11140, "AMPCORIOLISPARAVCAOFFCH2"},
    {11137, "AMPCORIOLISPARAVCAGAINMAX"},
    {11138, "AMPCORIOLISPARAVCAGAINMIN"},
    {11108, "AMPCORIOLISPARAAMPDAMPCAL"},
    {11113, "AMPCORIOLISPARADSPSAPS"},
    {11123, "AMPCORIOLISPARAKADCCH0"},
    {11124, "AMPCORIOLISPARAKADCCH1"},
    {11125, "AMPCORIOLISPARAKADCCH2"},
    {11126, "AMPCORIOLISPARAKADCCH3"},
    {11127, "AMPCORIOLISPARAKDACCH0"},
    {11128, "AMPCORIOLISPARAKDACCH1"},
    {11129, "AMPCORIOLISPARAKDACCH2"},
    {11130, "AMPCORIOLISPARAKDACCH3"},
    {11132, "AMPCORIOLISPARATEMPRREFMR"},
    {11133, "AMPCORIOLISPARATEMPRREFTR"},
    {11141, "AMPCORIOLISPARAZEROADJNUM"},
    {11143, "AMPCORIOLISPARADECSYSCONTROL"},
    {11142, "AMPCORIOLISPARATESTVALUE"},
    {11131, "AMPCORIOLISPARASTARTDSPACTION"},
    {11114, "AMPCORIOLISPARADSPSOFTVERSION"},
    {11121, "AMPCORIOLISPARAH8SOFTVERSION"},
    {11112, "AMPCORIOLISPARACPLDSOFTVERSION"},
    {11122, "AMPCORIOLISPARAHARDWAREVERSION"},
    {11110, "AMPCORIOLISPARABATCHQUANTITY"},
    // Filter parameters
    {11632, "FILTERCORIOLISPARABANDWIDTHBP1"},
    {11633, "FILTERCORIOLISPARABANDWIDTHLP1"},
    {11634, "FILTERCORIOLISPARABANDWIDTHLP3"},
    {11635, "FILTERCORIOLISPARABANDWIDTHLP4"},
    {11636, "FILTERCORIOLISPARABANDWIDTHLP5"},
    {11637, "FILTERCORIOLISPARABANDWIDTHLP6"},
    {11620, "FILTERCORIOLISPARACHARBP1"},
    {11621, "FILTERCORIOLISPARACHARLP1"},
    {11622, "FILTERCORIOLISPARACHARLP3"},
    {11623, "FILTERCORIOLISPARACHARLP4"},
    {11624, "FILTERCORIOLISPARACHARLP5"},
    {11625, "FILTERCORIOLISPARACHARLP6"},
    {11626, "FILTERCORIOLISPARAORDERBP1"},
    {11627, "FILTERCORIOLISPARAORDERLP1"},
    {11628, "FILTERCORIOLISPARAORDERLP3"},
    {11629, "FILTERCORIOLISPARAORDERLP4"},
    {11630, "FILTERCORIOLISPARAORDERLP5"},
    {11631, "FILTERCORIOLISPARAORDERLP6"},
    // Service values
    {12146, "SERVICECORIOLISOSCFREQCYC"},
    {12147, "SERVICECORIOLISEXCCURRCYC"},
    {12148, "SERVICECORIOLISTUBEDAMPCYC"},
    {12149, "SERVICECORIOLISCARRTUBEDAMPCYC"},
    {12150, "SERVICECORIOLISTESTPOINTVALCYC"},
    {12151, "SERVICECORIOLISOSCFREQCYCESS"},
    {12152, "SERVICECORIOLISEXCCURRCYCESS"},
    {12153, "SERVICECORIOLISTUBEDAMPCYCESS"},
    {12154, "SERVICECORIOLISCARRTUBEDAMPCYCESS"},
    {12155, "SERVICECORIOLISTESTPOINTVALCYCESS"},
};

// The device variables: one collection per measured value that the first current output can carry.
inline constexpr ArrayElement kTransmitterVariables[] = {
    {0, "off_collection"},
    {2, "massflow_collection"},
    {5, "volumeflow_collection"},
    {7, "density_collection"},
    {9, "temperature_collection"},
    {11, "testpoint_collection"},
    {12, "totsum_collection"},
};

// Unlike the parameter tables, whose indexes are device parameter numbers, these elements are
// numbered 0 to 4 in ascending order. All five are first current output variables (no trailing 2),
// and each also stands in kParams1SubIdx1, for example CURROUTPASSIGN under 2916.
inline constexpr ArrayElement kLoopWarningVariables[] = {
    {0, "CURROUTPASSIGN"},
    {1, "CURROUTPASSIGNEDVAL04MA"},
    {2, "CURROUTPASSIGNEDVAL20MA"},
    {3, "CURROUTPTIMECONST"},
    {4, "CURROUTPSIMMODE"},
};

// Adjacent literals join into one string with no separator added, so the English text comes first
// and each further language follows its own "|xx|" tag. The break inside the last text depends on
// the trailing space before the next piece. Both the transmitter_variables and dynamic_variables
// rows use this help.
inline constexpr std::string_view kDeviceVariableHelp =
    "Field Device Variable- Digital measurement that changes with respect to time without user intervention."
    "|fr|Variable d'instrument- Mesure numérique qui varie dans le temps sans intervention de l'utilisateur."
    "|de|Feldgeräte Variable- digitaler Meßwert der ohne Zutun des Bedieners zeitweise seinen Wert ändern kann."
    "|kt|fwi-rudodebaisu bariaburu - dezitarutiha zikannni ookikukannkeisi yu-za-no kannsyouniha "
    "eikyousaremasenn.";
// The description of dynamic_variables element 1, given as an untagged first text followed by
// three tagged ones in the same layout as the help texts.
inline constexpr std::string_view kPrimaryDescription =
    "PV" "|fr|VP" "|de|PV" "|kt|.b.PV.e.";
// The help of element 1. Its text about the first analog output matches the element being chosen
// by CURROUTPASSIGN. In the default configuration that value is 2, the index of
// massflow_collection in kTransmitterVariables.
inline constexpr std::string_view kPrimaryHelp =
    "Primary Variable- Digital representation that tracks the Analog Output(if it exists) Number 1, under normal "
    "operating modes."
    "|fr|Variable primaire- Représentation numérique qui, dans les modes de fonctionnement normaux, suit la "
    "sortie analogique numéro 1 (si elle existe)."
    "|de|Hauptvariable- digitaler Meßwert der den analogen Ausgang Nr.1 steuert (falls vorhanden), bei normaler "
    "Betriebsart."
    "|kt|itizi hennsuu - no-maru opere-thinngu mo-dodeno anarogusyuturyoku(sonnzaisurubaai).b.No.1.e.no "
    "dezitaruhyouzidesu.";
// Unlike kPrimaryDescription, this text begins with an explicit "|en|" tag and carries no other
// language.
inline constexpr std::string_view kSecondaryDescription =
    "|en|Tot.";
// The help of element 2. Its element names no selecting variable (kNoText) and gives the fixed
// index 12, which in kTransmitterVariables is totsum_collection. It therefore does not change with
// any current output setting.
inline constexpr std::string_view kSecondaryHelp =
    "Secondary Variable- Digital representation that tracks the Analog Output(if it exists) Number 2, under "
    "normal operating modes."
    "|fr|Variable secondaire- Représentation numérique qui, dans les modes de fonctionnement normaux, suit la "
    "sortie analogique numéro 2 (si elle existe)."
    "|de|Zweite Variable- digitaler Meßwert der den analogen Ausgang Nr.2 steuert (falls vorhanden), bei "
    "normaler Betriebsart."
    "|kt|nizi hennsuu - no-maru opere-thinngu mo-dodeno anarogusyuturyoku(sonnzaisurubaai).b.No.2.e.no "
    "dezitaruhyouzidesu.";

// The primary variable follows the first current output's assignment; the secondary variable is
// always the totalizer.
inline constexpr ResolvedElement kDynamicVariables[] = {
    {1, "transmitter_variables", "CURROUTPASSIGN", 0, {kDeviceSource, 1642, 30}, kPrimaryDescription, kPrimaryHelp},
    {2, "transmitter_variables", kNoText, 12, {kDeviceSource, 1643, 30}, kSecondaryDescription, kSecondaryHelp},
};

// The rows use designated initializers, so every field not named keeps its default. Only
// transmitter_variables sets elementKind, marking its elements as collections. dynamic_variables
// gives .resolved instead of .elements. The first name here is the one ParameterIndex's build
// errors cite, so renaming it leaves those messages stale.
inline constexpr ArrayRow kArrays[] = {
    {.name = "arrVarParams1SubIdx1", .elements = kParams1SubIdx1},
    {.name = "arrVarParams1SubIdx2", .elements = kParams1SubIdx2},
    {.name = "arrVarParams1SubIdx3", .elements = kParams1SubIdx3},
    {.name = "arrVarParams1SubIdx4", .elements = kParams1SubIdx4},
    {.name = "arrVarParams2SubIdx1", .elements = kParams2SubIdx1},
    {.name = "transmitter_variables",
     .help = kDeviceVariableHelp,
     .elementKind = kCollection,
     .elements = kTransmitterVariables},
    {.name = "dynamic_variables", .help = kDeviceVariableHelp, .resolved = kDynamicVariables},
    {.name = "loop_warning_variables", .elements = kLoopWarningVariables},
};
// clang-format on

}  // namespace kvx::cmds

// The menu and refresh-relation catalogues as the dispatchers see them: item names in creation
// order and one procedure per item.
#pragma once

#include <array>
#include <string_view>

#include "host/Presentation.h"

namespace kvx::pres {

// Forty-six menu names in creation order; a name's position is its place in that order, and
// removing one shifts every later name. Names are case-sensitive whole strings, so root_menu and
// offline_root_menu are separate entries, and they must stay distinct if a NameIndex is built over
// them, since its constructor rejects a duplicate at compile time.
inline constexpr std::array<std::string_view, 46> kMenuNames = {
    "flow_root_hart",
    "flow_root_status",
    "flow_root_device_revisions",
    "upload_variables",
    "hot_key",
    "offline_root_menu",
    "root_menu",
    "DeviceData_Menu",
    "measVarBlock5_Menu",
    "cyctransfr_iss_Menu",
    "cyctransfr_ess_Menu",
    "sysUnitBlock5_Menu",
    "hmiBlock5_Menu",
    "hmiBlock10_Menu",
    "totBlock5_Menu",
    "currOutpBlock7_Menu",
    "currOutpBlock72_Menu",
    "pulseFreqOutpBlock7_Menu",
    "stateRelOutpBlock6_Menu",
    "stateInpBlock6_Menu",
    "commBlock5_Menu",
    "procParaBlock5_Menu",
    "sysParaBlock5_Menu",
    "sensParaBlock5_Menu",
    "ampParaBlock5_Menu",
    "filterParaBlock5_Menu",
    "supervisionBlock5_Menu",
    "supervisionBlock16_Menu",
    "versionInfoBlock5_Menu",
    "versionInfoBlock17_Menu",
    "serviceBlock5_Menu",
    "cyctrantp_iss_Menu",
    "cyctrantp_ess_Menu",
    "MainMenuCorvex80_Menu",
    "menuObserveTrend",
    "UPLOAD_MENU_DTM",
    "__KVX__connection_menu",
    "menu_Diagnosis",
    "menu_Header",
    "menu_Print_Online",
    "menu_Print_Offline",
    "menu_Reset",
    "menu_Lock",
    "menu_Simulation",
    "menu_Simulation_Output_CH_1",
    "menu_Simulation_Output_CH_2",
};

// Thirty-two refresh-relation names, each ending in _Refresh; the same ordering and uniqueness
// rules as for the menu names hold here.
inline constexpr std::array<std::string_view, 32> kRelationNames = {
    "SYSUNITVOLFLOW_Refresh",
    "SYSUNITVOL_Refresh",
    "SYSUNITMASSFLOW_Refresh",
    "SYSUNITMASS_Refresh",
    "SYSUNITDENSITY_Refresh",
    "SYSUNITTEMPERATURE_Refresh",
    "SYSUNITPRESSURE_Refresh",
    "HMIASSIGNLINE_Refresh",
    "HMIASSIGNLINE2_Refresh",
    "HMITST_Refresh",
    "TOTRST_Refresh",
    "CURROUTPASSIGN_Refresh",
    "CURROUTPASSIGN2_Refresh",
    "CURROUTPSIMMODE_Refresh",
    "CURROUTPSIMMODE2_Refresh",
    "FREQOUTPASSIGN_Refresh",
    "FREQOUTPSIMMODE_Refresh",
    "PULSEOUTPASSIGN_Refresh",
    "STATERELOUTPASSIGN_Refresh",
    "STATERELOUTPSIMMODE_Refresh",
    "PROCPARAASSIGNLOWFLOW_Refresh",
    "PROCPARAZEROPOINTADJ_Refresh",
    "PROCPARAMEASUREFLUID_Refresh",
    "PROCPARADENSITYADJ_Refresh",
    "PROCPARARESTOREORIG_Refresh",
    "PROCPARASTOREORIG_Refresh",
    "SENSCORIOLISPARANOMINALDIAMETERMM_Refresh",
    "SENSCORIOLISPARANOMINALDIAMETERINCH_Refresh",
    "SUPERVISIONSIMMEASVAR_Refresh",
    "AMPCORIOLISPARADSPMODE_Refresh",
    "SERVICECORIOLISGASMODE_Refresh",
    "SERVICECORIOLISGASTYPE_Refresh",
};

// Menu and relation procedures share one shape: the position, the kernel and model, and the
// current object in, and an object of the same type out.
Ref<DDMenu> MenuProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMenu>& obj);
Ref<DDRefreshRelation> RelationProcedure(size_t index, Kernel& kernel, ComponentModel& model,
                                         const Ref<DDRefreshRelation>& obj);

}  // namespace kvx::pres

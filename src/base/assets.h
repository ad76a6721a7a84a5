// Every file the client reads from its run directory, in load order.
// The asset generator writes exactly these files, and the loaders walk the
// same tables, so a file cannot be added to one side and forgotten on the other.
#pragma once

#include <array>

// One row of the model table. The row carries its own scale because voxel size differs between
// models: ten voxels span 1 world unit at 0.1 but only 0.125 at 0.0125.
struct ModelAsset {
    const char* path;
    float scale; // world units per voxel
    // Dividing by scale gives the bound in voxels: 1.2 at 0.1 allows about 12, and 2.25 at 0.05
    // about 45. Zero must be tested for before comparing, or every model with a size would count
    // as too large.
    float limit; // largest allowed size in world units, 0 = no limit
};

struct SoundAsset {
    const char* path;
    // Distance from the listener at which the clip has faded out. Scaled by SOUND_SCALE, 32 blocks
    // become 19.2 OpenAL units.
    float range; // blocks
};

// The count is written by hand and must change with the rows. An extra row does not compile, but a
// missing one does, leaving a last element with a null path and zero scale.
inline constexpr std::array<ModelAsset, 21> MODEL_ASSETS = {{
    {"kv6/playerdead.kv6", 0.1f, 0.0f},     {"kv6/playerhead.kv6", 0.1f, 1.2f},
    {"kv6/playertorso.kv6", 0.1f, 1.8f},    {"kv6/playertorsoc.kv6", 0.1f, 1.6f},
    {"kv6/playerarms.kv6", 0.1f, 2.0f},     {"kv6/playerleg.kv6", 0.1f, 2.0f},
    {"kv6/playerlegc.kv6", 0.1f, 1.6f},     {"kv6/intel.kv6", 0.2f, 0.0f},
    {"kv6/cp.kv6", 0.278f, 0.0f},           {"kv6/semi.kv6", 0.05f, 2.25f},
    {"kv6/smg.kv6", 0.05f, 2.25f},          {"kv6/shotgun.kv6", 0.05f, 2.25f},
    {"kv6/spade.kv6", 0.05f, 2.25f},        {"kv6/block.kv6", 0.05f, 2.25f},
    {"kv6/grenade.kv6", 0.05f, 2.25f},      {"kv6/semitracer.kv6", 0.05f, 0.0f},
    {"kv6/smgtracer.kv6", 0.05f, 0.0f},     {"kv6/shotguntracer.kv6", 0.05f, 0.0f},
    {"kv6/semicasing.kv6", 0.0125f, 0.0f},  {"kv6/smgcasing.kv6", 0.0125f, 0.0f},
    {"kv6/shotguncasing.kv6", 0.0125f, 0.0f},
}};

// No enum names these positions, so code that picks a texture by index depends on this order;
// appending at the end keeps the existing indices valid.
inline constexpr std::array<const char*, 29> TEXTURE_ASSETS = {
    "png/splash.png",       "png/health.png",        "png/block.png",        "png/grenade.png",
    "png/semiammo.png",     "png/smgammo.png",       "png/shotgunammo.png",  "png/semi.png",
    "png/smg.png",          "png/shotgun.png",       "png/white.png",        "png/target.png",
    "png/indicator.png",    "png/player.png",        "png/medical.png",      "png/intel.png",
    "png/command.png",      "png/tracer.png",        "png/ui/wait.png",      "png/ui/join.png",
    "png/ui/reload.png",    "png/ui/bg.png",         "png/ui/input.png",     "png/ui/box_empty.png",
    "png/ui/box_check.png", "png/ui/collapsed.png",  "png/ui/expanded.png",  "png/ui/flags.png",
    "png/ui/alert.png",
};

// The clips by their place in SOUND_ASSETS, which is the order they are loaded in.
enum SoundClip {
    // Starts at 0, and no enumerator sets a value, so each one is also an index: SOUND_EXPLODE is
    // 12 and selects the thirteenth row, wav/explode.wav with range 53. A clip inserted in the
    // middle shifts all later values, so its row must go in at the same place.
    SOUND_FOOTSTEP1,
    SOUND_FOOTSTEP2,
    SOUND_FOOTSTEP3,
    SOUND_FOOTSTEP4,
    SOUND_WADE1,
    SOUND_WADE2,
    SOUND_WADE3,
    SOUND_WADE4,
    SOUND_JUMP,
    SOUND_LAND,
    SOUND_WATERJUMP,
    SOUND_WATERLAND,
    SOUND_EXPLODE,
    SOUND_WATEREXPLODE,
    SOUND_GRENADEBOUNCE,
    SOUND_PIN,
    SOUND_FALLHURT,
    SOUND_PICKUP,
    SOUND_HORN,
    SOUND_SEMISHOOT,
    SOUND_SEMIRELOAD,
    SOUND_SMGSHOOT,
    SOUND_SMGRELOAD,
    SOUND_SHOTGUNSHOOT,
    SOUND_SHOTGUNRELOAD,
    SOUND_COCK,
    SOUND_HITGROUND,
    SOUND_HITPLAYER,
    SOUND_BUILD,
    SOUND_WOOSH,
    SOUND_WHACK,
    SOUND_DEATH,
    SOUND_BEEP1,
    SOUND_BEEP2,
    SOUND_SWITCH,
    SOUND_EMPTY,
    SOUND_INTRO,
    SOUND_DEBRIS,
    SOUND_BOUNCE,
    SOUND_IMPACT,
    // Must stay last: it is the number of clips, 40, and sizes the sounds array. Valid clips are 0
    // to 39, so this value is not one of them.
    SOUND_CLIP_COUNT
};

// The range does not make a sound local; that is chosen per call by the local argument of
// sound_create.
inline constexpr std::array<SoundAsset, 40> SOUND_ASSETS = {{
    {"wav/footstep1.wav", 32},     {"wav/footstep2.wav", 32},     {"wav/footstep3.wav", 32},
    {"wav/footstep4.wav", 32},     {"wav/wade1.wav", 32},         {"wav/wade2.wav", 32},
    {"wav/wade3.wav", 32},         {"wav/wade4.wav", 32},         {"wav/jump.wav", 32},
    {"wav/land.wav", 32},          {"wav/waterjump.wav", 32},     {"wav/waterland.wav", 32},
    {"wav/explode.wav", 53},       {"wav/waterexplode.wav", 53},  {"wav/grenadebounce.wav", 48},
    {"wav/pin.wav", 48},           {"wav/fallhurt.wav", 32},      {"wav/pickup.wav", 1024},
    {"wav/horn.wav", 1024},        {"wav/semishoot.wav", 96},     {"wav/semireload.wav", 16},
    {"wav/smgshoot.wav", 96},      {"wav/smgreload.wav", 16},     {"wav/shotgunshoot.wav", 96},
    {"wav/shotgunreload.wav", 16}, {"wav/cock.wav", 16},          {"wav/hitground.wav", 32},
    {"wav/hitplayer.wav", 32},     {"wav/build.wav", 32},         {"wav/woosh.wav", 32},
    {"wav/whack.wav", 32},         {"wav/death.wav", 24},         {"wav/beep1.wav", 1024},
    {"wav/beep2.wav", 1024},       {"wav/switch.wav", 1024},      {"wav/empty.wav", 1024},
    {"wav/intro.wav", 1024},       {"wav/debris.wav", 53},        {"wav/bounce.wav", 32},
    {"wav/impact.wav", 53},
}};
// Compares the declared array size with the enum, so a clip added to the enum alone stops the
// build. It sees neither swapped rows nor a row left out after the size was raised; those need
// checking by eye.
static_assert(SOUND_ASSETS.size() == SOUND_CLIP_COUNT);

inline constexpr std::array<const char*, 2> FONT_ASSETS = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

// The flag atlas: one cell per country code, 14 columns, in this (sorted) order.
inline constexpr int FLAG_COLUMNS = 14;
// With cells filled row by row, index i lies in column i % 14 and row i / 14: "LAN" at index 126
// is column 0 of row 9. It is the one code of three letters, so buffers and comparisons must not
// assume two. Inserting a code moves the cell of every later one, so the atlas image has to change
// with the table.
inline constexpr std::array<const char*, 251> COUNTRY_CODES = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
    "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX",
    "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK",
    "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR",
    "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC",
    "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL",
    "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE",
    "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY",
    "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

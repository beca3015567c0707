// SQLSTATEs of the kernel's SQL-family statuses.
#include "diag_internal.h"

namespace tsd {
namespace {

// Maps a status to its five-character SQLSTATE. A dense table answers for the range that starts
// here; what it leaves open falls to a rule on the low 11 bits and then to a general error. The
// result is a static string and never null, so callers need neither a check nor a release.
constexpr uint32_t kFirst = 0x80fff80au;

// Indexed by status - kFirst; nullptr where a status has no SQLSTATE of its own.
const QZChar *const kStates[] = {
    U"00000", U"01000", U"01001", U"01002", U"01003", U"01004", U"01005", U"01006", U"01007", U"01008", U"01009",
    U"0100A", U"01100", U"01101", U"01102", U"01S00", U"01S01", U"01S02", U"01S06", U"01S07", U"01S08", U"01S09",
    U"02000", U"07000", U"07001", U"07002", U"07003", U"07004", U"07005", U"07006", U"07007", U"07008", U"07009",
    U"07S01", U"08001", U"08002", U"08003", U"08004", U"08007", U"08100", U"08101", U"08102", U"08103", U"08104",
    U"08105", U"08S01", U"21000", U"21S01", U"21S02", U"22000", U"22001", U"22002", U"22003", U"22004", U"22005",
    U"22007", U"22008", U"22009", U"22011", U"22012", U"22015", U"22018", U"22019", U"22021", U"22022", U"22024",
    U"22025", U"22026", U"22027", U"23000", U"24000", U"24504", U"25000", U"25S01", U"25S02", U"25S03", U"26000",
    U"27000", U"28000", U"2A000", U"2B000", U"2C000", U"2D000", U"2E000", U"33000", U"34000", U"35000", U"37000",
    U"37001", U"3C000", U"3D000", U"3D001", U"3F000", nullptr, U"40001", U"40002", U"40003", U"42000", U"42S01",
    U"42S02", U"42S11", U"42S12", U"42S21", U"42S22", U"42818", U"44000", U"80001", U"HY000", U"HY001", U"HY003",
    U"HY004", U"HY007", U"HY008", U"HY009", U"HY010", U"HY011", U"HY012", U"HY013", U"HY014", U"HY015", U"HY016",
    U"HY017", U"HY018", U"HY019", U"HY020", U"HY021", U"HY024", U"HY090", U"HY091", U"HY092", U"HY095", U"HY096",
    U"HY097", U"HY098", U"HY099", U"HY100", U"HY101", U"HY103", U"HY104", U"HY105", U"HY106", U"HY107", U"HY109",
    U"HY110", U"HY111", U"HYC00", U"HYT00", U"HYT01", U"IM001", U"IM002", U"IM003", U"IM004", U"IM005", U"IM006",
    U"IM007", U"IM008", U"IM009", U"IM010", U"IM011", U"IM012", U"IM013", U"IM014", U"IM015", U"IM016", U"IM098",
    U"IM099",
};
constexpr uint32_t kCount = sizeof kStates / sizeof kStates[0];
// A row lost or added by mistake would shift later SQLSTATEs onto the wrong statuses; the expected
// count of 166 stops that at compile time.
static_assert(kCount == 0x8afu - 0x80au + 1, "one row per status 0x80fff80a to 0x80fff8af");

const QZChar kGeneralError[] = U"HY000";
const QZChar kSyntaxOrAccess[] = U"42000";

}  // namespace

const QZChar *sqlStateOf(int32_t status) {
    const uint32_t s = static_cast<uint32_t>(status);
    // A status below kFirst wraps to a large unsigned value, so one comparison covers both ends:
    // 0x80fff809 gives 0xffffffff.
    const uint32_t index = s - kFirst;
    if (index < kCount && kStates[index] != nullptr) return kStates[index];
    if ((s & 0xFFFFF800u) == 0x80FFF800u) {
        const uint32_t number = s & 0x7FFu;
        // 0x80fff900 has the number 256 and becomes 42000. 0x80fff8b0 has 176 and becomes HY000,
        // as does 0x80fff867, whose table entry is null.
        if (number >= 253 && number <= 339) return kSyntaxOrAccess;
    }
    return kGeneralError;
}

}  // namespace tsd

// The VX4 test programs of the built-in packages (tests/vx4packages/): each
// checks clean against the package sources and calls every method of its
// package; through the service, each runs on every worker and answers the
// results listed in the table below.
#include "vx4_package_repo.h"
#include "vx4_docs_reader.h"

#include <gtest/gtest.h>

#include "svc_test.h"
#include "http_server.h"

#include <sf_sym.h>
#include <sf_repository.h>
#include <qzks_dates.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds one table, cases(), that drives two suites with a test per package. PackageProgram works
// on the source alone: it parses and checks the program, looks for uncalled methods and compares
// the noted keys with the table. PackageProgramRun starts a service, publishes the program and
// compares keys and values from each worker. PackageDocsRun reuses that fixture for documentation
// examples, logging and package removal. A run goes in a fixed order: publish, create a handle,
// set inputs, execute, copy outputs, destroy the handle. A new package needs a source file, a
// program and a row here.
const char *const kNull = "<null>";  // how a program notes a null result

// One noted result. Both pointers refer to string literals or to kNull, so they stay valid for the
// whole run and nothing frees them.
struct Result {
    const char *key;
    const char *value;
};

// One program per package: the results its entry point `run` answers, in order.
struct ProgramCase {
    // Does several jobs: it is the key for the package lookup, the start of the program's file and
    // module names, and the suffix of the test name. It therefore has to match the package's file
    // name exactly.
    const char *package;
    std::vector<Result> expected;
};

// The table is a local static, built on the first call and then shared by reference, so both
// suites and the tests that loop over the packages see the same rows.
const std::vector<ProgramCase> &cases() {
    // Encoded values can be read with the tap_encoder row. "56aint|6|0|1|20|3|4|@n|" is version
    // 56, the array mark, type int, a count of 6 and six elements, each closed by "|", the last
    // one null. In texts "|" becomes "@|" and "@" becomes "@@", so a real "@n" is written "@@n"
    // and cannot be taken for null. For tap_datetime, 23435 days and 84600 seconds make 2024868600
    // local seconds; EST adds 18000 to give 2024886600, and taking off 315619200 gives the Unix
    // time 1709267400.
    static const std::vector<ProgramCase> table = {
    {"tap_logger", {
        {"levels_nested", "1"}, {"fatal_enabled", "1"}
    }},
    {"tap_hash", {
        {"count", "3"}, {"get_a_rc", "0"}, {"get_a", "one"}, {"get_missing_rc", "1"}, {"replaced", "uno"},
        {"count_after_replace", "3"}, {"contains_b", "1"}, {"contains_z", "0"}, {"contains_b_after_remove", "0"},
        {"count_after_remove", "2"}, {"count_after_clear", "0"}, {"number_get", "20.5"}, {"number_get_int", "10"}
    }},
    {"tap_hiter", {
        {"forward", "a:one,b:two,c:three,"}, {"next_at_end", "1"}, {"backward", "c,b,a,"}, {"prev_at_start", "1"},
        {"numeric_order", "2,10,33,"}
    }},
    {"tap_utilities", {
        {"toInt_double", "3"}, {"toInt_negative", "-3"}, {"toInt_too_big", kNull}, {"toInt_text", "42"},
        {"toInt_not_a_number", kNull}, {"toInt_int", "7"}, {"toInt_bigint_too_big", kNull}, {"toInt_bigint", "-12"},
        {"toFloat_text", "2.5"}, {"toFloat_blank", kNull}, {"toFloat_int", "3"}, {"toFloat_double", "1.25"},
        {"toFloat_bigint", "123456789012"}, {"toString_int", "42"}, {"toString_bigint", "-9000000000"},
        {"toString_double", "0.1"}, {"toString_null", kNull}, {"bigintToInt_max", "2147483647"},
        {"bigintToInt_over", kNull}, {"isNull_int", "1"}, {"isNull_bigint", "0"}, {"isNull_null_bigint", "1"},
        {"isNull_double", "1"}, {"isNull_empty_text", "0"}, {"isNull_null_text", "1"}, {"isBlank_blanks", "1"},
        {"isBlank_text", "0"}, {"isBlank_null", "1"}
    }},
    {"tap_datatype", {
        {"stringType", "0"}, {"booleanType", "1"}, {"floatType", "2"}, {"intType", "3"}, {"datetimeType", "4"},
        {"typeCount", "5"}, {"isValidType_4", "1"}, {"isValidType_5", "0"}, {"isValidType_minus1", "0"},
        {"typeName_2", "float"}, {"typeName_9", kNull}, {"typeOrdinal_datetime", "4"}, {"typeOrdinal_unknown", "-1"},
        {"isString_0", "1"}, {"isBoolean_1", "1"}, {"isFloat_3", "0"}, {"isInt_3", "1"}, {"isDatetime_4", "1"},
        {"isNumeric_2", "1"}, {"isNumeric_0", "0"}, {"isBooleanText_yes", "1"}, {"isBooleanText_maybe", "0"},
        {"isIntText_signed", "1"}, {"isIntText_fraction", "0"}, {"isIntText_sign_only", "0"},
        {"isFloatText_exponent", "1"}, {"isFloatText_letters", "0"}, {"toBoolean_TRUE", "1"},
        {"toBoolean_off", kNull}, {"toBoolean_zero", "0"}, {"toBoolean_number", "1"}, {"booleanToString_1", "true"},
        {"booleanToString_0", "false"}, {"convert_string_to_int", "3"}, {"convert_boolean_to_float", "1"},
        {"convert_float_to_boolean", "true"}, {"convert_bad_float", kNull}, {"convert_string_to_string", "hello"},
        {"convert_string_to_boolean", "false"}, {"convert_unknown_type", kNull}
    }},
    {"tap_time", {
        {"new_isMissing", "1"}, {"new_toString", kNull}, {"fromText_rc", "0"}, {"getHour", "13"},
        {"getMinute", "45"}, {"getSecond", "30.5"}, {"getSeconds", "49530.5"}, {"getGmtOffset", "7200"},
        {"getGmtSeconds", "42330.5"}, {"toString", "13:45:30.5+02:00"}, {"fromText_bad_hour", "1"},
        {"after_bad_text_unchanged", "13:45:30.5+02:00"}, {"fromHms_rc", "0"}, {"compareTo_same_instant", "0"},
        {"equals_same_instant", "1"}, {"compareTo_before", "-1"}, {"isBefore", "1"}, {"isAfter", "0"},
        {"equals_other_instant", "0"}, {"fromHms_bad", "1"}, {"fromSeconds_wraps", "23:59:00Z"},
        {"setZone_jst", "0"}, {"setZone_offset", "32400"}, {"setZone_toString", "23:59:00+09:00"},
        {"setZone_unknown", "1"}, {"setMissing_isMissing", "1"}, {"compareTo_missing", kNull}
    }},
    {"tap_datetime_static_data", {
        {"secondsInDay", "86400"}, {"utcZone", "UTC"}, {"unixEpochSeconds", "315619200"},
        {"currentGmt_after_2024", "1"}, {"formatOffset_zero", "Z"}, {"formatOffset_india", "+05:30"},
        {"formatOffset_west", "-05:00"}, {"formatOffset_half_west", "-09:30"}, {"formatTime_midnight", "00:00:00"},
        {"formatTime_fraction", "12:34:56.5"}, {"formatTime_small", "01:02:03"}, {"formatDate_epoch", "1960-01-01"},
        {"formatDate_before_epoch", "1959-12-31"}, {"formatDate_leap_day", "2024-02-29"}, {"zoneOffset_cet", "3600"},
        {"zoneOffset_numeric", "19800"}, {"zoneOffset_utc_minus", "-12600"}, {"zoneOffset_unknown", kNull},
        {"zoneOffset_too_far", kNull}, {"isValidZone_jst", "1"}, {"isValidZone_xyz", "0"}, {"isLeapYear_2024", "1"},
        {"isLeapYear_1900", "0"}, {"isLeapYear_2000", "1"}, {"isLeapYear_2023", "0"}, {"daysInMonth_feb_2024", "29"},
        {"daysInMonth_feb_2023", "28"}, {"daysInMonth_apr", "30"}, {"daysInMonth_13", kNull},
        {"isValidDate_leap_day", "1"}, {"isValidDate_no_leap_day", "0"}, {"isValidDate_year_10000", "0"},
        {"isValidTime_late", "1"}, {"isValidTime_24", "0"}, {"parse_xml_rc", "0"}, {"parse_xml_days", "23435"},
        {"parse_xml_seconds_of_day", "86398.25"}, {"parse_xml_zone", "+05:30"}, {"parse_plain_rc", "0"},
        {"parse_plain_seconds_of_day", "30600"}, {"parse_plain_zone", "UTC"}, {"parse_bad_rc", "1"},
        {"parse_bad_untouched", "kept"}, {"isValidDateTime_month_13", "0"}, {"isValidDateTime_epoch_z", "1"}
    }},
    {"tap_datetime", {
        {"new_isMissing", "1"}, {"new_toString", kNull}, {"fromText_rc", "0"}, {"getZone", "EST"},
        {"getGmtOffset", "-18000"}, {"getYear", "2024"}, {"getMonth", "2"}, {"getDay", "29"}, {"getHour", "23"},
        {"getMinute", "30"}, {"getSecond", "0"}, {"getWeekday", "5"}, {"getQuarter", "1"}, {"getYear_utc", "2024"},
        {"getMonth_utc", "3"}, {"getDay_utc", "1"}, {"getHour_utc", "4"}, {"getHour_jst", "13"},
        {"getMinute_jst", "30"}, {"getSecond_utc", "0"}, {"getWeekday_utc", "6"}, {"getQuarter_utc", "1"},
        {"toString", "2024-02-29 23:30:00 EST"}, {"toXmlString", "2024-02-29T23:30:00-05:00"}, {"toDays", "23435"},
        {"toSeconds", "2024886600"}, {"toLocalSeconds", "2024868600"}, {"toUnixMillis", "1709267400000"},
        {"setZone_cet", "0"}, {"setZone_toString", "2024-03-01 05:30:00 CET"}, {"setZone_unknown", "1"},
        {"setZone_unknown_keeps", "CET"}, {"year_end_rc", "0"}, {"year_end_year", "2023"},
        {"year_end_year_utc", "2024"}, {"year_end_quarter", "4"}, {"year_end_quarter_utc", "1"},
        {"epoch_toString", "1960-01-01 00:00:00 UTC"}, {"epoch_weekday", "6"}, {"epoch_toDays", "0"},
        {"epoch_toUnixMillis", "-315619200000"}, {"before_epoch", "1959-12-31 23:59:59 UTC"},
        {"fromSeconds_zone_rc", "0"}, {"fromSeconds_zone", "1960-01-01 05:30:00 IST"}, {"fromSeconds_bad_zone", "1"},
        {"fromLocalSeconds_rc", "0"}, {"fromLocalSeconds_utc", "28800"}, {"fromLocalSeconds_bad_zone", "1"},
        {"intervalsTo_month", "2"}, {"intervalsTo_day", "30"}, {"intervalsTo_hour", "719"},
        {"intervalsTo_week", "4"}, {"intervalsTo_year", "0"}, {"intervalsTo_back", "-30"},
        {"intervalsTo_unknown", kNull}, {"addInterval_month_to_leap_day", "2024-02-29 10:00:00 UTC"},
        {"addInterval_back_two_months", "2023-11-30 10:00:00 UTC"}, {"addInterval_qtr", "2024-04-30 10:00:00 UTC"},
        {"addInterval_year_from_leap_day", "2025-02-28 10:00:00 UTC"},
        {"addInterval_day", "2023-12-31 10:00:00 UTC"}, {"addInterval_week", "2024-02-07 10:00:00 UTC"},
        {"addInterval_hour", "2024-02-01 01:00:00 UTC"}, {"addInterval_minute", "2024-01-31 11:30:00 UTC"},
        {"addInterval_second", "2024-01-31 09:59:59 UTC"}, {"addInterval_unknown_is_null", "1"},
        {"compareTo_earlier", "-1"}, {"compareTo_later", "1"}, {"compareTo_same", "0"}, {"fraction_second", "0.125"},
        {"fraction_toString", "2024-06-30 12:00:00.125 Z"}, {"fraction_toXmlString", "2024-06-30T12:00:00.125Z"},
        {"fromText_garbage", "1"}, {"setMissing_isMissing", "1"}, {"compareTo_missing", kNull}
    }},
    {"tap_datetime_utilities", {
        {"now_is_recent", "1"}, {"now_zone", "UTC"}, {"now_in_zone", "JST"}, {"now_unknown_zone_is_null", "1"},
        {"today_at_midnight", "0"}, {"today_zone_at_midnight", "0"}, {"today_unknown_zone_is_null", "1"},
        {"makeDatetime", "2024-02-29 12:00:00 CET"}, {"makeDatetime_no_leap_day", "1"},
        {"makeDate_2000_leap_day", "2000-02-29 00:00:00 UTC"}, {"makeDate_1900_no_leap_day", "1"},
        {"makeTime", "07:05:03Z"}, {"makeTime_bad", "1"}, {"parse_epoch", "0"}, {"parse_bad", "1"},
        {"parseTime", "23:59:59.5+09:00"}, {"parseTime_bad", "1"}, {"getPart_year", "2024"}, {"getPart_month", "2"},
        {"getPart_day", "29"}, {"getPart_hour", "23"}, {"getPart_minute", "30"}, {"getPart_second", "0"},
        {"getPart_weekday", "5"}, {"getPart_quarter", "1"}, {"getPart_unknown", kNull}, {"getPart_time_hour", "23"},
        {"getPart_time_minute", "59"}, {"getPart_time_second", "59.5"}, {"getPart_time_unknown", kNull},
        {"compare_values_eq", "1"}, {"compare_values_lt", "0"}, {"compare_values_ge", "1"},
        {"compare_values_bad_op", kNull}, {"compare_times_lt", "1"}, {"compare_texts_ne", "0"},
        {"compare_texts_bad", kNull}, {"compare_text_value", "1"}, {"compare_value_text", "1"},
        {"intnx_month_end", "2024-02-29 00:00:00 UTC"}, {"intck_month", "2"}, {"dayDiff_over_leap_day", "366"},
        {"yearDiff_day_before", "23"}, {"yearDiff_on_the_day", "24"}, {"yearDiff_backward", "-24"}
    }},
    {"tap_encoder", {
        {"version", "56"}, {"escapeChar", "@"}, {"delimiter", "|"}, {"nullToken", "@n"}, {"tableMark", "t"},
        {"arrayMark", "a"}, {"contextMark", "c"}, {"header", "56a"}, {"isNullToken_null", "1"},
        {"isNullToken_escaped", "0"}, {"escapeText", "a@|b@@c"}, {"unescapeText", "a|b@c"},
        {"encodeString_null", "@n"}, {"encodeString_delimiter", "x@|y"}, {"encodeString_looks_null", "@@n"},
        {"roundtrip_looks_null", "@n"}, {"encodeInt", "-42"}, {"encodeInt_big", "9000000000"},
        {"encodeFloat", "2.5"}, {"encodeFloat_null", "@n"}, {"encodeBoolean_true", "1"},
        {"encodeBoolean_false", "0"}, {"encodeBoolean_null", "@n"}, {"encodeDatetime", "86400"},
        {"decodeString_null", kNull}, {"decodeString", "x|y@"}, {"decodeInt", "123"}, {"decodeInt_null", kNull},
        {"decodeFloat", "-0.5"}, {"decodeFloat_null", kNull}, {"decodeBoolean_false", "0"},
        {"decodeBoolean_true", "1"}, {"decodeBoolean_null", kNull}, {"decodeDatetime", "315619200"},
        {"maxLength", "32767"}, {"appendToken_rc", "0"}, {"appendToken_text", "56ax|"},
        {"appendToken_too_long", "1"}, {"appendToken_too_long_length", "32760"}, {"appendToken_exactly_full", "0"},
        {"appendToken_full_length", "32767"}, {"encodeContext", "56c2|a|x@|y|b|2|"}, {"decodeContext_rc", "0"},
        {"decodeContext_count", "2"}, {"decodeContext_value", "x|y"}, {"decodeContext_not_a_context", "1"},
        {"decodeContext_cut_short", "1"}
    }},
    {"tap_tokenizer", {
        {"readFixed_version", "56"}, {"readFixed_mark", "t"}, {"position", "4"}, {"remaining", "18"},
        {"nextToken", "ab"}, {"nextRawToken", "x@|y"}, {"nextToken_null", kNull}, {"wasNull_after_null", "1"},
        {"nextToken_escaped_null", "@n"}, {"wasNull_after_text", "0"}, {"hasMoreTokens_before_last", "1"},
        {"hasMoreTokens_at_end", "0"}, {"nextToken_at_end", kNull}, {"readFixed_at_end", kNull},
        {"reset_position", "1"}, {"readFixed_whole", "56tab|x@|y|@n|@@n|end"}, {"setText_first", "a"},
        {"setText_remaining", "1"}, {"setText_last_without_delimiter", "b"}, {"setText_done", "0"},
        {"empty_hasMoreTokens", "0"}, {"empty_remaining", "0"}, {"trailing_escape", "ab@"}
    }},
    {"tap_array", {
        {"getType_given", "int"}, {"getType_default", "string"}, {"getType_unknown", "string"},
        {"isValidType_float", "1"}, {"isValidType_money", "0"}, {"isEmpty_new", "1"}, {"size", "4"},
        {"lowerBound", "1"}, {"upperBound", "4"}, {"inBounds_0", "0"}, {"inBounds_4", "1"}, {"inBounds_5", "0"},
        {"get_2", "2"}, {"get_null", "@n"}, {"get_out_of_bounds", kNull}, {"isNullAt_3", "1"}, {"isNullAt_1", "0"},
        {"isNullAt_out_of_bounds", kNull}, {"set_2", "0"}, {"set_out_of_bounds", "1"}, {"indexOf_20", "2"},
        {"indexOf_null", "3"}, {"indexOf_absent", "0"}, {"contains_3", "1"}, {"contains_7", "0"},
        {"insert_first", "0"}, {"insert_append", "0"}, {"insert_out_of_range", "1"}, {"remove_null", "0"},
        {"remove_out_of_bounds", "1"}, {"encode", "56aint|6|0|1|20|3|4|@n|"}, {"decode_rc", "0"},
        {"decode_type", "int"}, {"decode_size", "6"}, {"decode_null_kept", "1"}, {"roundtrip_same", "1"},
        {"decode_malformed", "1"}, {"decode_malformed_size", "0"}, {"decode_cut_short", "1"},
        {"decode_cut_short_size", "0"}, {"clear_size", "0"}, {"clear_isEmpty", "1"}
    }},
    {"tap_int_array", {
        {"isEmpty_new", "1"}, {"size", "4"}, {"lowerBound", "1"}, {"upperBound", "4"}, {"getArray_type", "int"},
        {"get_1", "5"}, {"get_4", "9000000000"}, {"get_null", kNull}, {"get_out_of_bounds", kNull},
        {"isNullAt_3", "1"}, {"isNullAt_4", "0"}, {"set_2", "0"}, {"get_2_after_set", "70"},
        {"set_out_of_bounds", "1"}, {"indexOf_set", "2"}, {"indexOf_null", "3"}, {"indexOf_absent", "0"},
        {"contains_first", "1"}, {"contains_absent", "0"}, {"insert_first", "0"}, {"insert_out_of_range", "1"},
        {"remove_first", "0"}, {"remove_out_of_bounds", "1"}, {"encode", "56aint|4|5|70|@n|9000000000|"},
        {"decode_rc", "0"}, {"decode_size", "4"}, {"decode_get_1", "5"}, {"decode_get_4", "9000000000"},
        {"decode_null_kept", "1"}, {"roundtrip_same", "1"}, {"decode_other_type", "1"},
        {"decode_other_type_size", "0"}, {"clear_size", "0"}, {"clear_isEmpty", "1"}
    }},
    {"tap_boolean_array", {
        {"isEmpty_new", "1"}, {"size", "4"}, {"lowerBound", "1"}, {"upperBound", "4"}, {"getArray_type", "boolean"},
        {"get_1", "1"}, {"get_4", "1"}, {"get_null", kNull}, {"get_out_of_bounds", kNull}, {"isNullAt_3", "1"},
        {"isNullAt_4", "0"}, {"set_2", "0"}, {"get_2_after_set", "1"}, {"set_out_of_bounds", "1"},
        {"indexOf_set", "1"}, {"indexOf_null", "3"}, {"indexOf_absent", "0"}, {"contains_first", "1"},
        {"contains_absent", "0"}, {"insert_first", "0"}, {"insert_out_of_range", "1"}, {"remove_first", "0"},
        {"remove_out_of_bounds", "1"}, {"encode", "56aboolean|4|1|1|@n|1|"}, {"decode_rc", "0"},
        {"decode_size", "4"}, {"decode_get_1", "1"}, {"decode_get_4", "1"}, {"decode_null_kept", "1"},
        {"roundtrip_same", "1"}, {"decode_other_type", "1"}, {"decode_other_type_size", "0"}, {"clear_size", "0"},
        {"clear_isEmpty", "1"}
    }},
    {"tap_float_array", {
        {"isEmpty_new", "1"}, {"size", "4"}, {"lowerBound", "1"}, {"upperBound", "4"}, {"getArray_type", "float"},
        {"get_1", "2.5"}, {"get_4", "0.75"}, {"get_null", kNull}, {"get_out_of_bounds", kNull}, {"isNullAt_3", "1"},
        {"isNullAt_4", "0"}, {"set_2", "0"}, {"get_2_after_set", "70"}, {"set_out_of_bounds", "1"},
        {"indexOf_set", "2"}, {"indexOf_null", "3"}, {"indexOf_absent", "0"}, {"contains_first", "1"},
        {"contains_absent", "0"}, {"insert_first", "0"}, {"insert_out_of_range", "1"}, {"remove_first", "0"},
        {"remove_out_of_bounds", "1"}, {"encode", "56afloat|4|2.5|70|@n|0.75|"}, {"decode_rc", "0"},
        {"decode_size", "4"}, {"decode_get_1", "2.5"}, {"decode_get_4", "0.75"}, {"decode_null_kept", "1"},
        {"roundtrip_same", "1"}, {"decode_other_type", "1"}, {"decode_other_type_size", "0"}, {"clear_size", "0"},
        {"clear_isEmpty", "1"}
    }},
    {"tap_datetime_array", {
        {"isEmpty_new", "1"}, {"size", "4"}, {"lowerBound", "1"}, {"upperBound", "4"}, {"getArray_type", "datetime"},
        {"get_1", "2024-02-29 12:00:00 UTC"}, {"get_2_before_epoch", "1959-12-31 00:00:00 UTC"}, {"get_null", "1"},
        {"getSeconds_4", "0"}, {"getSeconds_null", kNull}, {"isNullAt_3", "1"}, {"isNullAt_4", "0"}, {"set_2", "0"},
        {"get_2_after_set", "1960-01-02 00:00:00 UTC"}, {"set_out_of_bounds", "1"}, {"setSeconds_4", "0"},
        {"getSeconds_after_setSeconds", "60"}, {"indexOf", "2"}, {"indexOfSeconds", "4"},
        {"indexOfSeconds_null", "3"}, {"contains", "1"}, {"contains_absent", "0"}, {"containsSeconds", "1"},
        {"containsSeconds_absent", "0"}, {"insert_first", "0"}, {"insert_out_of_range", "1"}, {"remove_first", "0"},
        {"remove_out_of_bounds", "1"}, {"encode", "56adatetime|4|2024827200|86400|@n|60|"}, {"decode_rc", "0"},
        {"decode_size", "4"}, {"decode_get_1", "2024-02-29 12:00:00 UTC"}, {"decode_null_kept", "1"},
        {"roundtrip_same", "1"}, {"decode_other_type", "1"}, {"decode_other_type_size", "0"}, {"clear_size", "0"},
        {"clear_isEmpty", "1"}
    }},
    {"tap_string_array", {
        {"isEmpty_new", "1"}, {"size", "4"}, {"lowerBound", "1"}, {"upperBound", "4"}, {"getArray_type", "string"},
        {"get_1", "a|b@c"}, {"get_4", "@n"}, {"get_null", kNull}, {"get_out_of_bounds", kNull}, {"isNullAt_3", "1"},
        {"isNullAt_4", "0"}, {"set_2", "0"}, {"get_2_after_set", "seventy"}, {"set_out_of_bounds", "1"},
        {"indexOf_set", "2"}, {"indexOf_null", "3"}, {"indexOf_absent", "0"}, {"contains_first", "1"},
        {"contains_absent", "0"}, {"insert_first", "0"}, {"insert_out_of_range", "1"}, {"remove_first", "0"},
        {"remove_out_of_bounds", "1"}, {"encode", "56astring|4|a@|b@@c|seventy|@n|@@n|"}, {"decode_rc", "0"},
        {"decode_size", "4"}, {"decode_get_1", "a|b@c"}, {"decode_get_4", "@n"}, {"decode_null_kept", "1"},
        {"roundtrip_same", "1"}, {"decode_other_type", "1"}, {"decode_other_type_size", "0"}, {"clear_size", "0"},
        {"clear_isEmpty", "1"}
    }},
    {"tap_table", {
        {"addColumn_name", "1"}, {"addColumn_age", "2"}, {"addColumn_score", "3"}, {"addColumn_member", "4"},
        {"addColumn_seen", "5"}, {"addColumn_taken", "0"}, {"addColumn_bad_type", "0"},
        {"addColumn_empty_name", "0"}, {"columnCount", "5"}, {"getColumnName_1", "Name"}, {"getColumnName_9", kNull},
        {"getColumnIndex_any_case", "3"}, {"getColumnIndex_unknown", "0"}, {"hasColumn", "1"},
        {"hasColumn_unknown", "0"}, {"getColumnType_index", "int"}, {"getColumnType_name", "datetime"},
        {"getColumnType_unknown", kNull}, {"getRow_empty", "0"}, {"setString_no_row", "1"}, {"addRow_1", "1"},
        {"setString_name", "0"}, {"setInt_name", "0"}, {"setFloat_name", "0"}, {"setBoolean_name", "0"},
        {"setSeconds_name", "0"}, {"addRow_2", "2"}, {"setString_index", "0"}, {"setInt_index", "0"},
        {"setFloat_index", "0"}, {"setBoolean_index", "0"}, {"setDatetime_index", "0"}, {"addRow_3", "3"},
        {"setString_3", "0"}, {"setNull_name", "0"}, {"setFloat_3", "0"}, {"setNull_index", "0"},
        {"setDatetime_name", "0"}, {"setNull_again", "0"}, {"setInt_wrong_type", "2"},
        {"setInt_unknown_column", "1"}, {"setSeconds_index", "0"}, {"setInt_bigint_index", "0"},
        {"setInt_bigint_name", "0"}, {"setSeconds_double_index", "0"}, {"setSeconds_double_name", "0"},
        {"setFloat_int_name", "0"}, {"getFloat_int", "-2"}, {"setFloat_back", "0"}, {"getInt_bigint", "7"},
        {"getSeconds_double", "0.5"}, {"setNull_age_again", "0"}, {"setNull_seen_again", "0"}, {"rowCount", "3"},
        {"getRow_after_add", "3"}, {"gotoRow_1", "0"}, {"getString_name", "Carol|C@"}, {"getInt_name", "41"},
        {"getFloat_name", "7.5"}, {"getBoolean_name", "1"}, {"getSeconds_name", "0"},
        {"getDatetime_name", "1960-01-01 00:00:00 UTC"}, {"isNull_name", "0"}, {"next", "0"},
        {"getRow_after_next", "2"}, {"getString_index", "alice"}, {"getInt_index", "29"}, {"getFloat_index", "9.25"},
        {"getBoolean_index", "0"}, {"getSeconds_index", "86400"}, {"getDatetime_index", "1960-01-02 00:00:00 UTC"},
        {"isNull_index", "0"}, {"last", "0"}, {"isNull_set_null", "1"}, {"isNull_never_set", "1"},
        {"getInt_null", kNull}, {"getDatetime_null", "1"}, {"getDatetime_name_null", "1"}, {"next_past_last", "1"},
        {"getRow_stays", "3"}, {"prev", "0"}, {"first", "0"}, {"prev_before_first", "1"},
        {"gotoRow_out_of_range", "1"}, {"getCell_escaped", "Carol@|C@@"}, {"setCell", "0"},
        {"getCell_after_setCell", "Al"}, {"setCell_out_of_range", "1"}, {"setCell_back", "0"},
        {"sortBy_name_ascending", "0"}, {"sortBy_first_row_current", "1"}, {"sorted_by_age", "Bob,alice,Carol|C@,"},
        {"sortBy_name_descending", "0"}, {"sorted_by_name_descending", "alice,Carol|C@,Bob,"},
        {"sortBy_index_ascending", "0"}, {"sorted_by_score", "Bob,Carol|C@,alice,"},
        {"sortBy_index_descending", "0"}, {"sorted_by_score_descending", "alice,Carol|C@,Bob,"},
        {"sortBy_unknown_index", "1"}, {"sortBy_unknown_name", "1"},
        {"encode", "56t5|3|Name|string|age|int|score|float|member|boolean|seen|datetime|alice|29|9.25|0|86400|Carol@|C@@|41|7.5|1|0|Bob|@n|-1|@n|@n|"},
        {"decode_rc", "0"}, {"decode_columnCount", "5"}, {"decode_rowCount", "3"}, {"decode_getRow", "1"},
        {"decode_first_name", "alice"}, {"roundtrip_same", "1"}, {"decode_last", "0"}, {"decode_null_kept", "1"},
        {"decode_cut_short", "1"}, {"decode_cut_short_columns", "0"}, {"gotoRow_3", "0"}, {"deleteRow_1", "0"},
        {"deleteRow_rowCount", "2"}, {"deleteRow_getRow", "2"}, {"deleteRow_names", "Carol|C@,Bob,"},
        {"deleteRow_out_of_range", "1"}, {"clearRows_rowCount", "0"}, {"clearRows_getRow", "0"},
        {"clearRows_columnCount", "5"}
    }},
    {"tap_restcallout", {
        {"new_getUrl", kNull}, {"defaultContentType", "application/json; charset=utf-8"},
        {"new_getContentType", "application/json; charset=utf-8"},
        {"new_getAccept", "application/json; charset=utf-8"}, {"new_getTimeout", "30"}, {"new_getStatus", kNull},
        {"getUrl", "1"}, {"execute_echo", "200"}, {"getStatus", "200"},
        {"getResponseBody", "ct=application/json; charset=utf-8;accept=application/json; charset=utf-8;x-test=yes;body={\"a\":1}"},
        {"createPostWith_contentType", "text/plain"}, {"createPostWith_accept", "text/csv"},
        {"createPostWith_timeout", "5"}, {"execute_empty_body", "200"},
        {"empty_body_response", "ct=text/plain;accept=text/csv;x-test=;body="},
        {"setContentType_null_restores", "application/json; charset=utf-8"},
        {"setAccept_null_restores", "application/json; charset=utf-8"}, {"setTimeout_negative_restores", "30"},
        {"setContentType", "application/xml"}, {"setAccept", "application/xml"}, {"execute_404", "404"},
        {"body_404", "missing"}, {"timeout_is_failure", "1"}, {"timeout_body", kNull}, {"post_status", "200"},
        {"post_response", "ct=application/json; charset=utf-8;accept=application/json; charset=utf-8;x-test=;body=p"},
        {"execute_without_address", "-1"}
    }},
    };
    return table;
}

// Test names and messages show the package, not the bytes of the case.
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.package; }

// For "tap_array" the file is tap_array_test.vx4 in the programs directory. The run test gives its
// module the same "_test" ending.
std::string programPath(const std::string &package) {
    return std::string(QZ_VX4_PROGRAMS_DIR) + "/" + package + "_test.vx4";
}

// Returns the whole file as one string. A file that cannot be opened gives an empty string and no
// failure here; the caller notices later, when no keys are found or the publish does not succeed.
std::string readText(const std::string &path) {
    // Binary mode hands the bytes over unchanged, line ends included, so the service is given
    // exactly what is on disk.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The keys a program notes, in the order of its source.
std::vector<std::string> notedKeys(const std::string &source) {
    // Matches calls of noteS, noteN and noteI whose first argument is a literal in single quotes,
    // and captures that literal as the key. The search works on plain text: a key built by an
    // expression is not found, and a call inside a comment would be. The regex is static because
    // compiling it for each program would be slow.
    static const std::regex note("note[SNI]\\('([^']+)'");
    std::vector<std::string> keys;
    // An iterator made without arguments marks the end. The iterators point into source, so the
    // string has to stay alive and unchanged while the loop runs.
    for (std::sregex_iterator i(source.begin(), source.end(), note), end; i != end; ++i) keys.push_back((*i)[1]);
    return keys;
}

// "key=value~key=value~" as pairs.
std::vector<std::pair<std::string, std::string>> parseResults(const std::string &text) {
    // Splits the single text that a program answers back into its results. Order and repeated keys
    // are kept, which a map would lose, because the caller compares result by result.
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('~', start);
        // The last record may lack its closing "~"; it then runs to the end of the text instead of
        // being dropped.
        if (end == std::string::npos) end = text.size();
        std::string record = text.substr(start, end - start);
        size_t eq = record.find('=');
        // Just the first "=" splits a record, so values may hold more of them:
        // "getResponseBody=ct=text/plain" gives the key getResponseBody and the value
        // "ct=text/plain". A record without "=" becomes a key with an empty value. A "~" inside a
        // value would cut it in two, so programs have to keep that character out of their results.
        out.emplace_back(record.substr(0, eq), eq == std::string::npos ? std::string() : record.substr(eq + 1));
        // Steps over the "~". When the last record had none, start ends up one past the size, and
        // the loop condition stops there as well.
        start = end + 1;
    }
    return out;
}

// Writes a method with its parameter types, so that a failure message tells overloads of the same
// name apart. It is used for messages and not for matching.
std::string signature(const vx4::MethodSig &m) {
    std::string s = m.spelling + "(";
    for (size_t i = 0; i < m.params.size(); ++i) s += (i ? ", " : "") + vx4::typeText(m.params[i].type);
    return s + ")";
}

// A program parsed and checked against the built-in packages; the tree stays
// alive with the checker's tables.
struct CheckedProgram {
    // Declared before checked, so it is destroyed after it, and the checker's tables do not
    // outlive the tree they refer to.
    vx4::ParseResult parsed;
    vx4::CheckResult checked;
};

// Shared by the tests that need a checked program. It reports an unreadable file with EXPECT
// because the fatal ASSERT macros cannot be used in a function that returns a value; the caller
// still gets a result and has to test ok() before relying on it.
CheckedProgram checkProgram(const std::string &package) {
    CheckedProgram p;
    std::u32string src;
    EXPECT_TRUE(vx4test::readSource(programPath(package), src)) << programPath(package);
    p.parsed = vx4::parseModule(src);
    // The check runs on the module stored in p and not on a local copy, so the tree is handed back
    // together with the tables built from it. The finder supplies the packages that the program
    // declares.
    p.checked = vx4::check(p.parsed.module, vx4test::builtinRepo().finder());
    return p;
}

// Needs no state of its own, since each test parses its program afresh. It stays apart from
// PackageProgramRun so that these tests run without starting a service.
class PackageProgram : public ::testing::TestWithParam<ProgramCase> {};

// Names each test after its package instead of by number. The test framework accepts letters,
// digits and underscores here and wants each name once, so package names must keep to that and no
// package may have two rows.
std::string caseName(const ::testing::TestParamInfo<ProgramCase> &i) { return i.param.package; }

// ---- through the front end -------------------------------------------------------

TEST_P(PackageProgram, ChecksCleanWithOneHostEntryPoint) {
    // Parsing is asserted first because check results for a broken tree would just bury the real
    // message. Warnings count as failures too, although the check itself would still be ok with
    // them.
    const ProgramCase &c = GetParam();
    CheckedProgram p = checkProgram(c.package);
    ASSERT_TRUE(p.parsed.ok()) << vx4test::diagText(p.parsed.diagnostics);
    EXPECT_TRUE(p.checked.ok()) << vx4test::diagText(p.checked.diagnostics)
                                << vx4test::builtinRepo().problems();
    EXPECT_TRUE(p.checked.warnings.empty()) << vx4test::diagText(p.checked.warnings);
    EXPECT_EQ(p.checked.kind, vx4::UnitKind::Data);
    // run(varchar arg, in_out varchar out) is what the runner calls.
    ASSERT_EQ(p.checked.entries.size(), 1u);
    // Taking the first entry relies on the size assertion above it. The run test depends on this
    // exact shape: it creates its handle by the name "run", writes the argument to slot 0 and
    // reads the results from the last slot, which here is the in_out parameter.
    const vx4::EntryPoint &e = p.checked.entries[0];
    EXPECT_EQ(e.name, "run");
    ASSERT_EQ(e.params.size(), 2u);
    EXPECT_EQ(e.params[0].argType, 108);
    EXPECT_FALSE(e.params[0].inOut);
    EXPECT_EQ(e.params[1].argType, 108);
    EXPECT_TRUE(e.params[1].inOut);
}

// Every public method of the package, each overload and constructor, is
// called by its program, so a result of every method is checked when it runs.
TEST_P(PackageProgram, CallsEveryMethodOfItsPackage) {
    // Collects the methods that the checker resolved in the program and holds them against the
    // interface of the package. It works on resolved calls and not on names, so calling one
    // overload does not cover another.
    const ProgramCase &c = GetParam();
    CheckedProgram p = checkProgram(c.package);
    ASSERT_TRUE(p.checked.ok()) << vx4test::diagText(p.checked.diagnostics);
    // Methods are compared by address further down, so this lookup has to return the same package
    // object that the checker was given. That is why both go through builtinRepo().
    vx4::PackagePtr pkg = vx4test::builtinRepo().find(c.package);
    ASSERT_NE(pkg, nullptr) << vx4test::builtinRepo().problems();
    // Holds addresses of signatures, so two overloads with the same spelling remain two entries.
    std::set<const vx4::MethodSig *> called;
    // Visits each expression that the checker recorded. The package test drops calls to helper
    // packages, which a program may use beside the one it is written for.
    p.checked.exprs.forEach([&](const vx4::Expr *, const vx4::ExprInfo &i) {
        if (i.method && i.package == pkg.get()) called.insert(i.method);
    });
    // Constructors are recorded apart from the expressions, so they have to be added here; without
    // this loop each one would be reported as not called. Entries with a null pointer name no
    // constructor and are passed over.
    for (const auto &d : p.checked.ctorOf)
        if (d.second) called.insert(d.second);
    for (const vx4::MethodSig &m : pkg->methods) {
        // Private, init and term methods are not demanded of the program. Constructors get no such
        // exception: each of their overloads must be used.
        if (m.isPrivate || m.isInit || m.isTerm) continue;
        EXPECT_EQ(called.count(&m), 1u) << c.package << "." << signature(m) << " is never called";
    }
}

// The table below lists exactly the results the program notes, in its order.
TEST_P(PackageProgram, TableListsEveryNotedResultInOrder) {
    // Compares two lists of keys without running anything, so a note added to a program without a
    // table row shows up here at once and not as a shifted result in the run test.
    const ProgramCase &c = GetParam();
    std::vector<std::string> expected;
    for (const Result &r : c.expected) expected.push_back(r.key);
    // Comparing whole vectors catches a missing key, an extra one and a swapped pair in one step.
    // If the program cannot be read, the left side is empty and the comparison fails.
    EXPECT_EQ(notedKeys(readText(programPath(c.package))), expected);
    // The comparison above would still pass if the table and the program both repeated a key. The
    // set shows it: keys a, b, a leave 2 entries against a list of 3.
    std::set<std::string> unique(expected.begin(), expected.end());
    EXPECT_EQ(unique.size(), expected.size()) << "a key is noted twice";
}

// Every built-in package has its program and its row.
TEST(PackagePrograms, EveryPackageHasOne) {
    // The check goes both ways. The loop asks for a row and a program for each package file, and
    // the count at the end asks for a package file behind each row.
    std::set<std::string> rows;
    for (const ProgramCase &c : cases()) rows.insert(c.package);
    DIR *d = opendir(QZ_VX4_PACKAGES_DIR);
    ASSERT_NE(d, nullptr);
    int packages = 0;
    while (const dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // Skips whatever does not end in ".vx4". The length test comes first because compare would
        // throw for a name shorter than 4 characters; it also drops "." and "..", and a file
        // called just ".vx4".
        if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".vx4") != 0) continue;
        ++packages;
        // Takes off the 4 characters of the ending, so "tap_array.vx4" becomes "tap_array", the
        // form used in the table.
        std::string package = n.substr(0, n.size() - 4);
        EXPECT_EQ(rows.count(package), 1u) << package << " has no test program row";
        // Asks just whether the program can be opened; PackageProgram looks at its content.
        EXPECT_TRUE(std::ifstream(programPath(package)).good()) << package << " has no test program";
    }
    closedir(d);
    // If each file found has a row and the two counts are equal, no row is left without a package
    // file. File names in a directory are unique and rows is a set, so neither side counts a
    // package twice.
    EXPECT_EQ(packages, static_cast<int>(rows.size()));
}

// The packages check clean together: each one's declarations of the others
// resolve, and every call between them names a method that exists.
TEST(PackagePrograms, EveryBuiltinPackageChecksAgainstTheOthers) {
    // Looks each package up by name, so a package that fails to load is reported on its own and
    // the loop still goes on to the rest.
    for (const ProgramCase &c : cases())
        EXPECT_NE(vx4test::builtinRepo().find(c.package), nullptr) << c.package;
    // Read after the lookups, so that a problem noted during one of them is part of the text.
    // Comparing with an empty text prints the problems themselves when the test fails.
    EXPECT_EQ(vx4test::builtinRepo().problems(), "");
}

// Runs each PackageProgram test once per row, and caseName puts the package into the test name, so
// a single package can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Builtin, PackageProgram, ::testing::ValuesIn(cases()), caseName);

// ---- through the service ------------------------------------------------------------

// The answers tap_restcallout's program expects of the loopback server:
// POST /echo answers 200 with the request's content type, accept header,
// X-Test header and body; /status/404 answers 404 "missing"; /slow answers
// after three seconds, past the program's one-second timeout.
qztest::HttpResponse restcalloutRoute(const qztest::HttpRequest &r) {
    // Puts the headers and the body it received into the answer, so the program's results prove
    // what was really sent. A header that is missing leaves its place empty: the request without
    // X-Test gives "x-test=;body=", as the table expects.
    if (r.path == "/echo")
        return {200, "ct=" + r.header("content-type") + ";accept=" + r.header("accept") + ";x-test=" +
                         r.header("x-test") + ";body=" + r.body};
    if (r.path == "/status/404") return {404, "missing"};
    // The answer is held back for longer than the caller waits, so the program has to report a
    // timeout and leave its response body null.
    if (r.path == "/slow") return qztest::HttpResponse(200, "late").heldBack(std::chrono::seconds(3));
    // An unexpected path answers 400. A wrongly built address then shows up as a wrong status in
    // the results and not as a hanging call.
    return {400, "unknown"};
}

// Joins the compile messages of a module for a failure text, one to a line. It asserts nothing
// itself, so it can be streamed into an assertion without hiding the first failure.
std::string messagesOf(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    char **texts = nullptr;
    int32_t count = 0;
    std::string out;
    // A null module is allowed because SetUp passes the result of a lookup that may find nothing.
    // In that case, and when the messages cannot be fetched, the answer is an empty text.
    if (!m || sfGetCompilationMessages(g, m, &texts, &count) != QZ_OK) return out;
    for (int32_t i = 0; i < count; ++i) out += std::string(texts[i] ? texts[i] : "") + "\n";
    // Hands the array back together with the count it came with. This has to follow the loop,
    // which copies the texts into out.
    sfDeleteCompilationMessages(m, texts, count);
    return out;
}

// A fresh service with the built-in packages loaded into one user context.
class PackageProgramRun : public ::testing::TestWithParam<ProgramCase> {
protected:
    // Runs before each test, so each one gets a service, a context and packages of its own, and
    // modules published by one test cannot be seen by another. The steps depend on each other, so
    // the first failure ends the setup.
    void SetUp() override {
        svct::StartArgs a;
        // Two workers are enough to show whether a published program answers alike on an instance
        // other than the first.
        a.workers = 2;
        g_ = svct::start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        ctx_ = sfNewUserContext(g_, "packages");
        ASSERT_NE(ctx_, nullptr);
        QZStatus st = sfdsLoadOOTBPackages(g_, ctx_);
        // The package load reports just a status, so the compile messages are taken from the
        // utility module. The lookup and the message text are evaluated only when the assertion
        // fails.
        ASSERT_EQ(st, QZ_OK) << messagesOf(g_, sfGetModuleContext(g_, ctx_, "ZORVX utility module"));
    }
    void TearDown() override {
        // The framework calls TearDown even after a failed SetUp, so the service may not exist
        // here. A shutdown that does not answer QZ_OK fails the test although its body passed.
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }

    // The kernel that the service runs on. As a member it is destroyed after TearDown has run, so
    // it is still there during the shutdown.
    svct::HostKernel k_;
    // Null until the service has started, which is how TearDown tells whether there is something
    // to shut down.
    SF_GCB *g_ = nullptr;
    // Belongs to the service and is not freed by the tests. New modules are created in it because
    // the packages were loaded into this context.
    SF_USER_CONTEXT *ctx_ = nullptr;
};

// Each program publishes as a module of the context that holds the packages,
// and `run` answers the same results on every worker's instance.
TEST_P(PackageProgramRun, AnswersItsResultsOnEveryWorker) {
    // Covers what the front-end tests cannot: the values. The program is published once and then
    // run on each worker, so a difference between instances shows up under the worker's number.
    const ProgramCase &c = GetParam();
    // Started for each package, though just tap_restcallout calls it. It lives until the end of
    // the test, past the last execute, so no callout can reach a server that has already stopped.
    qztest::HttpServer server(restcalloutRoute);
    ASSERT_TRUE(server.ok());
    std::string name = std::string(c.package) + "_test";
    // The module goes into ctx_, the context that holds the packages, so the program's package
    // declarations can be resolved when it is published.
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, name.c_str(), 0);
    ASSERT_NE(m, nullptr);
    std::string source = readText(programPath(c.package));
    std::string tag = name + ".vx4";
    // A successful publish answers a number above zero. Any other answer ends the test with the
    // compile messages, since there would be nothing to run.
    ASSERT_GT(sfPublish(g_, m, source.c_str(), tag.c_str()), 0) << messagesOf(g_, m);
    // The restcallout program needs the address of the loopback server, whose port is not known
    // before it starts. The other programs get an empty argument.
    std::string arg = std::string(c.package) == "tap_restcallout" ? server.url("") : "";
    for (int32_t w = 0; w < g_->workerCount; ++w) {
        SCOPED_TRACE("worker " + std::to_string(w));
        // Binds the handle to worker w. The sfSymCreate call used in other tests takes no worker
        // and would not show which instance had answered.
        SFSym_h t = _sfSymCreate(g_, m, 0, const_cast<char *>("run"), w);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(sfSymSetString(t, 0, arg.c_str()), 0);
        // The in_out parameter can count as an input as well. When it does, it is given an empty
        // text, so that the results start from nothing on each worker.
        if (sfSymGetInputCount(t) > 1) sfSymSetString(t, 1, "");
        ASSERT_EQ(sfExecute(t), QZ_OK);
        char *text = nullptr;
        // The results are in the last slot. With the two parameters of run that is slot 1, but
        // taking it from the size keeps this line apart from how the inputs are counted.
        ASSERT_EQ(sfSymGetString(t, sfSymGetSize(t) - 1, &text), 0);
        // A null answer is read as no results, so each expected key is then reported as missing.
        // The pairs hold their own strings, which is why the handle can be destroyed on the next
        // line.
        std::vector<std::pair<std::string, std::string>> got = parseResults(text ? text : "");
        sfSymDestroy(t);
        for (size_t i = 0; i < c.expected.size() || i < got.size(); ++i) {
            std::string key = i < c.expected.size() ? c.expected[i].key : "<none>";
            std::string want = i < c.expected.size() ? c.expected[i].value : "<none>";
            std::string have = i < got.size() ? got[i].first + "=" + got[i].second : "<none>";
            // Key and value are compared as one text, so a result that is out of place is shown
            // with its name. EXPECT lets the loop go on and list each difference of a program in
            // one run.
            EXPECT_EQ(have, key + "=" + want) << "result " << i + 1;
        }
    }
}

// Uses the same rows as the front-end suite, so a package cannot be in one suite and absent from
// the other. Each row starts a service of its own, which makes this the slow part.
INSTANTIATE_TEST_SUITE_P(Builtin, PackageProgramRun, ::testing::ValuesIn(cases()), caseName);

// A fresh service with the built-in packages, for the tests that are not one per package.
class PackageDocsRun : public PackageProgramRun {};

// The utility module holds tap_logger as its first revision; each of its six
// entry points writes its text to "App.ZORVX" at its own level.
TEST_F(PackageDocsRun, TheUtilityModuleLogsToZorvxAtEachLevel) {
    // The module was made by the package load in SetUp, so it is looked up by name and not created
    // here.
    SF_MODULE_CONTEXT *m = sfGetModuleContext(g_, ctx_, "ZORVX utility module");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 1);
    QZLoggerFactory *f = g_->qzPtr->loggerFactory;
    QZLogger *zorvx = f->getLogger(f, "App.ZORVX");
    ASSERT_NE(zorvx, nullptr);
    // The lowest level lets each of the six messages through. With a higher one, the trace and
    // debug lines could be dropped before they reach the appender.
    zorvx->ops->setLevel(zorvx, QZ_LOG_TRACE);
    qzmkMemoryAppenderAttach("App.ZORVX");
    // Empties the buffer after attaching, so lines written before this point cannot satisfy the
    // search below.
    qzmkMemoryAppenderClear();
    // Pairs each entry point with the level name that appears in the log line. The two are not
    // always the same word: the entry point err writes at ERROR.
    const std::vector<std::pair<const char *, const char *>> levels = {
        {"trace", "TRACE"}, {"debug", "DEBUG"}, {"info", "INFO"}, {"warn", "WARN"}, {"err", "ERROR"}, {"fatal", "FATAL"}};
    for (const auto &l : levels) {
        // Asks for revision 1, the one whose existence was checked above. The entry point's name
        // also goes into the text, so each line can be traced back to the call that wrote it.
        SFSym_h t = sfSymCreate(g_, m, 1, const_cast<char *>(l.first));
        ASSERT_NE(t, nullptr) << l.first;
        std::string text = std::string("message at ") + l.first;
        ASSERT_EQ(sfSymSetString(t, 0, text.c_str()), 0);
        EXPECT_EQ(sfExecute(t), QZ_OK) << l.first;
        sfSymDestroy(t);
    }
    // The first call passes no buffer and just asks for the length. The second one fills a string
    // one character longer, which leaves room for the closing zero, and resize then cuts that off
    // again.
    size_t n = qzmkMemoryAppenderText(nullptr, 0);
    std::string lines(n + 1, '\0');
    qzmkMemoryAppenderText(&lines[0], lines.size());
    lines.resize(n);
    qzmkMemoryAppenderDetach();
    for (const auto &l : levels) {
        // For err the search text is "ERROR App.ZORVX - message at err". Level, logger and message
        // are matched as one piece, so a message logged at a wrong level is not accepted. Whatever
        // stands before it in the line does not matter.
        std::string want = std::string(l.second) + " App.ZORVX - message at " + l.first;
        EXPECT_NE(lines.find(want), std::string::npos) << want << "\nin:\n" << lines;
    }
}

// A package published as a module serves the programs of its user context
// until its module is deleted; the collector then removes its source from the
// repository, and a program that declares it no longer publishes.
TEST_F(PackageDocsRun, ADeletedPackageModuleLeavesTheRepository) {
    // Follows one package through its life: published, used, deleted, collected, and then missing
    // for a new program. The module that holds it has a name unlike the package, so the lookups
    // below clearly go by the package name.
    SF_MODULE_CONTEXT *pkg = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "Shapes module", 0);
    ASSERT_NE(pkg, nullptr);
    const char *package = "package geometry / overwrite=yes;\n"
                          "   method area(double w, double h, in_out double a); a = w * h; end;\n"
                          "endpackage;\n";
    // The package has to be published before the program, because the program's declaration of
    // geometry is resolved while that program is being published.
    ASSERT_GT(sfPublish(g_, pkg, package, "geometry.vx4"), 0) << messagesOf(g_, pkg);
    const char *program = "data _null_;\n"
                          "   method run(double w, in_out double a);\n"
                          "      declare package geometry g();\n"
                          "      g.area(w, 2, a);\n"
                          "   end;\n"
                          "enddata;\n";
    SF_MODULE_CONTEXT *user = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "user of geometry", 0);
    ASSERT_NE(user, nullptr);
    // Shows that the program is correct as long as the package exists. The same text is published
    // again at the end, so its failure there can only come from the missing package.
    ASSERT_GT(sfPublish(g_, user, program, "user.vx4"), 0) << messagesOf(g_, user);
    auto *repo = static_cast<SFProgramCache *>(ctx_->programRepository);
    // The last argument is the length of the name, 8 for "geometry" and 9 for "tap_table" below;
    // it has to be changed along with the name. Finding the entry now gives the later null its
    // meaning.
    ASSERT_NE(sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"geometry", 8), nullptr);

    // Deleting the module does not remove the entry at once; that is left to the collector, which
    // is why the entry is looked up again after each of the two collections.
    ASSERT_EQ(sfDeleteModuleContext(g_, pkg), QZ_OK);
    // Within the grace period the entry stays; past it the collector frees the
    // module and removes the entry its publish saved.
    sfGarbageCollection(g_, qzzdttme());
    EXPECT_NE(sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"geometry", 8), nullptr);
    // The time is an argument, so the test passes a later one instead of waiting. The first
    // collection got the present time and had to leave the entry alone.
    sfGarbageCollection(g_, qzzdttme() + 100000);
    EXPECT_EQ(sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"geometry", 8), nullptr);
    // The built-in packages stay.
    EXPECT_NE(sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"tap_table", 9), nullptr);

    SF_MODULE_CONTEXT *late = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "late user of geometry", 0);
    ASSERT_NE(late, nullptr);
    // Zero or less means that nothing was published. The messages must also name geometry, so a
    // failure for some unrelated reason does not pass the test.
    EXPECT_LE(sfPublish(g_, late, program, "late.vx4"), 0);
    EXPECT_TRUE(svct::contains(messagesOf(g_, late), "geometry")) << messagesOf(g_, late);
}

// The examples of the package reference (docs/vx4-packages.md) run too: each
// section becomes one program with a method per example (after the prelude
// and the section's setup) and an entry point that calls them all.
TEST_F(PackageDocsRun, EveryExampleRunsWithoutARunTimeError) {
    // Goes one step further than checking the examples: they are published and executed. The
    // programs note no results, so what is tested is that each one runs to its end without an
    // error.
    vx4docs::PackageReference ref = vx4docs::readReference(std::string(QZ_DOCS_DIR) + "/vx4-packages.md");
    // Guards the loop below. If the reader found no sections, the loop would have nothing to do
    // and the test would pass without running anything.
    ASSERT_EQ(ref.sections.size(), 19u);
    for (const auto &s : ref.sections) {
        SCOPED_TRACE(s.first);
        std::string source = "vx4_options ansimode;\ndata _null_;\n", calls;
        for (size_t i = 0; i < s.second.methods.size(); ++i) {
            std::string name = "example" + std::to_string(i + 1);
            // Each example gets its own method with a fresh copy of the prelude and the setup.
            // Names declared in one example cannot clash with another, and no example sees objects
            // that an earlier one has changed.
            source += "private method " + name + "();\n" + ref.prelude + s.second.setup + s.second.methods[i].second +
                      "\nend;\n";
            calls += name + "();\n";
        }
        // With two examples the source holds the methods example1 and example2, and run calls them
        // in that order. run is the one method that is not private, so the handle below is created
        // for it.
        source += "method run();\n" + calls + "end;\nenddata;\n";
        std::string name = s.first + "_examples";
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, name.c_str(), 0);
        ASSERT_NE(m, nullptr);
        ASSERT_GT(sfPublish(g_, m, source.c_str(), name.c_str()), 0) << messagesOf(g_, m);
        SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("run"));
        ASSERT_NE(t, nullptr);
        // One status stands for a whole section, so the complete source is printed on failure to
        // help find the example that broke.
        EXPECT_EQ(sfExecute(t), QZ_OK) << source;
        sfSymDestroy(t);
    }
}

// The native packages' reference (docs/vx4-native-packages.md) run through
// the service: every one-line example in a program of its section, and each
// whole module with its inputs and the outputs its comment promises. The
// http examples post to a loopback server in place of the documented URL.
const char kDocumentedUrl[] = "http://localhost:8080";

// Takes the text by value and changes that copy, so the caller's string stays as it was.
std::string withServer(std::string text, const std::string &url) {
    // Replaces each occurrence of the documented address. The -1 leaves out the closing zero that
    // sizeof counts. The search starts from the beginning again after each replacement, so the
    // loop relies on url not containing the documented address itself.
    for (size_t at; (at = text.find(kDocumentedUrl)) != std::string::npos;)
        text.replace(at, sizeof kDocumentedUrl - 1, url);
    return text;
}

// Works in two parts: first one program per section, made from the one-line examples, then the
// whole modules of the reference with real inputs and outputs. Both parts share the loopback
// server, which has to live to the end.
TEST_F(PackageDocsRun, EveryNativePackageExampleRuns) {
    // Answers 200 for any path and repeats the path and body, so the send module's output shows
    // exactly what it posted.
    qztest::HttpServer server([](const qztest::HttpRequest &r) {
        return qztest::HttpResponse(200, "got " + r.path + " " + r.body);
    });
    ASSERT_TRUE(server.ok());
    std::string base = server.url("");
    // The documented address has no slash at its end and is followed by a path. Taking the slash
    // off here keeps "/orders" from turning into "//orders" in the requests.
    if (!base.empty() && base.back() == '/') base.pop_back();
    vx4docs::PackageReference ref = vx4docs::readReference(std::string(QZ_DOCS_DIR) + "/vx4-native-packages.md");
    // As with the package reference, the count makes sure that the loop has sections to run.
    ASSERT_EQ(ref.sections.size(), 4u);
    for (const auto &s : ref.sections) {
        SCOPED_TRACE(s.first);
        std::string source = "data _null_;\n", calls;
        for (size_t i = 0; i < s.second.methods.size(); ++i) {
            std::string name = "example" + std::to_string(i + 1);
            source += "private method " + name + "();\n" + ref.prelude + s.second.setup + s.second.methods[i].second +
                      "\nend;\n";
            calls += name + "();\n";
        }
        // The address is replaced in the finished source, so the prelude, the setup and the
        // examples are covered in one step. No ansimode option is put in front here, unlike in the
        // programs of the package reference.
        source = withServer(source + "method run();\n" + calls + "end;\nenddata;\n", base);
        std::string name = s.first + "_native_examples";
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, name.c_str(), 0);
        ASSERT_NE(m, nullptr);
        ASSERT_GT(sfPublish(g_, m, source.c_str(), name.c_str()), 0) << messagesOf(g_, m);
        SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("run"));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfExecute(t), QZ_OK) << source;
        sfSymDestroy(t);
    }
    // The whole modules: entry, text inputs, and the outputs as kivrun shows them.
    struct ModuleRun {
        // The method to run in the module. It also becomes part of the module's name and of the
        // trace, so a failure shows which module it came from.
        const char *entry;
        // Inputs are written as text whatever their type; the loop below converts each one to the
        // type of its slot.
        std::vector<std::string> inputs;
        // The expected outputs, in slot order. They follow the inputs, so their slots start at the
        // number of inputs.
        std::vector<std::string> outputs;
    };
    // Rows are matched to the modules of the reference by position, so both must be in the same
    // order. The send row passes the server address as an input, which is why the module texts can
    // be published just as they stand in the document.
    const std::vector<ModuleRun> runs = {
        {"words", {"To,be,or,not,to,be"}, {"4", "2"}},
        {"walk", {}, {"1,2,a,b,"}},
        {"send", {base + "/orders", "42"}, {"200", "got /orders {\"id\": 42}"}},
    };
    // The loop uses one index for both lists. A module added to the document without a row here is
    // stopped at this point instead of being left out or read past the end.
    ASSERT_EQ(ref.modules.size(), runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
        const ModuleRun &r = runs[k];
        SCOPED_TRACE(r.entry);
        std::string name = std::string("native module ") + r.entry;
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, name.c_str(), 0);
        ASSERT_NE(m, nullptr);
        ASSERT_GT(sfPublish(g_, m, ref.modules[k].text.c_str(), name.c_str()), 0) << messagesOf(g_, m);
        SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>(r.entry));
        ASSERT_NE(t, nullptr);
        for (size_t i = 0; i < r.inputs.size(); ++i) {
            int32_t slot = static_cast<int32_t>(i);
            // The setter is chosen by the type that the slot reports: "42" is set as text, int or
            // bigint, whichever the method declares. A type that is neither string nor int is
            // treated as bigint.
            if (sfSymGetType(t, slot) == SF_TYPE_STRING) {
                ASSERT_EQ(sfSymSetString(t, slot, r.inputs[i].c_str()), 0);
            } else if (sfSymGetType(t, slot) == SF_TYPE_INT) {
                ASSERT_EQ(sfSymSetInt(t, slot, std::stoi(r.inputs[i])), 0);
            } else {
                ASSERT_EQ(sfSymSetBigInt(t, slot, std::stoll(r.inputs[i])), 0);
            }
        }
        ASSERT_EQ(sfExecute(t), QZ_OK);
        // Inputs and outputs together must fill the handle exactly. For send that is 2 + 2 = 4
        // slots, for walk 0 + 1 = 1. An output that is missing from the table would otherwise go
        // unnoticed.
        ASSERT_EQ(sfSymGetSize(t), static_cast<int32_t>(r.inputs.size() + r.outputs.size()));
        for (size_t o = 0; o < r.outputs.size(); ++o) {
            // Skips the inputs: the first output of send is in slot 2 and the second in slot 3.
            int32_t slot = static_cast<int32_t>(r.inputs.size() + o);
            std::string got;
            if (sfSymGetType(t, slot) == SF_TYPE_STRING) {
                char *text = nullptr;
                ASSERT_EQ(sfSymGetString(t, slot, &text), 0);
                // Copies the text while the handle still exists. A null is shown as "<null>", so
                // it stays different from an empty text.
                got = text ? text : "<null>";
            } else {
                int64_t v = 0;
                ASSERT_EQ(sfSymGetBigInt(t, slot, &v), 0);
                // Values that are not text are read as 64-bit integers and written in decimal, so
                // the status 200 can be compared with the "200" in the table.
                got = std::to_string(v);
            }
            EXPECT_EQ(got, r.outputs[o]) << "output " << o + 1;
        }
        sfSymDestroy(t);
    }
}

}  // namespace

// The names the request-to-sink check knows: where request data comes from, which functions
// hand it back unchanged in substance, which checks clear it, and which calls are sinks.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

// Superglobals (and their old long names) whose every element comes from the request.
inline const std::set<std::string> kRequestArrays = {
    "_GET", "_POST", "_REQUEST", "_COOKIE", "_FILES",
    "HTTP_GET_VARS", "HTTP_POST_VARS", "HTTP_COOKIE_VARS", "HTTP_POST_FILES", "HTTP_RAW_POST_DATA"};

// Server arrays: only their request-header entries and the query string come from the request.
inline const std::set<std::string> kServerArrays = {"_SERVER", "HTTP_SERVER_VARS", "_ENV"};

// Readers that return the request body when given "php://input".
inline const std::set<std::string> kStreamReaders = {"file_get_contents", "fopen", "file", "stream_get_contents",
                                                     "readfile", "fread"};

// Functions whose result still carries what their argument held: decoders, string surgery,
// array picks, decryption.
inline const std::set<std::string> kPassThrough = {
    "base64_decode", "str_rot13", "gzinflate", "gzuncompress", "gzdecode", "bzdecompress", "strrev",
    "urldecode", "rawurldecode", "stripslashes", "stripcslashes", "trim", "ltrim", "rtrim", "chop",
    "hex2bin", "pack", "convert_uudecode", "html_entity_decode", "htmlspecialchars_decode", "implode", "join",
    "str_replace", "str_ireplace", "preg_replace", "substr", "sprintf", "vsprintf", "strtr", "strtolower",
    "strtoupper", "file_get_contents", "array_values", "array_keys", "array_slice", "array_pop", "array_shift",
    "end", "reset", "current", "next", "each", "array_reverse", "array_merge", "json_decode", "unserialize",
    "openssl_decrypt", "mcrypt_decrypt", "str_split", "explode", "ucfirst", "lcfirst", "chunk_split",
    "mb_convert_encoding", "iconv", "array_flip", "urlencode", "base64_encode", "gzcompress", "gzdeflate",
    "strval", "stream_get_contents", "fread", "fgets", "array", "addslashes", "mb_substr", "http_build_query",
    "stream_context_create", "parse_url"};

// Checks after which a value is taken as one of a known set.
inline const std::set<std::string> kWhitelistChecks = {"in_array", "array_key_exists", "array_search", "preg_match",
                                                       "is_numeric", "ctype_digit", "ctype_alnum", "ctype_alpha",
                                                       "is_int", "method_exists"};

// Top-level operators whose result is a number or a truth value.
inline const std::set<std::string> kValueKillingOperators = {
    "==", "!=", "===", "!==", "<", ">", "<=", ">=", "<>", "<=>", "&&", "||", "!", "+", "-", "*", "/", "%", "**",
    "instanceof"};

inline const std::set<std::string> kNumberCasts = {"int", "integer", "bool", "boolean", "float", "double",
                                                   "intval", "floatval", "boolval", "count", "strlen", "isset",
                                                   "empty"};

inline const std::set<std::string> kIncludeKeywords = {"include", "include_once", "require", "require_once"};

inline const std::set<std::string> kCommandFunctions = {"system", "exec", "shell_exec", "passthru", "popen",
                                                        "proc_open", "pcntl_exec", "expect_popen"};

// Function names that run code or commands when called by name through a callback.
inline const std::set<std::string> kRunnerFunctions = {
    "assert", "system", "exec", "shell_exec", "passthru", "popen", "proc_open", "pcntl_exec", "create_function",
    "call_user_func", "call_user_func_array", "eval", "preg_replace", "include", "require"};

// Functions that call back: the position of the callback among their arguments.
inline const std::map<std::string, size_t> kCallbackArgument = {
    {"call_user_func", 0},          {"call_user_func_array", 0},   {"array_map", 0},
    {"array_filter", 1},            {"array_walk", 1},             {"array_walk_recursive", 1},
    {"array_reduce", 1},            {"usort", 1},                  {"uasort", 1},
    {"uksort", 1},                  {"register_shutdown_function", 0}, {"register_tick_function", 0},
    {"iterator_apply", 1},          {"forward_static_call", 0},    {"forward_static_call_array", 0},
    {"preg_replace_callback", 1},   {"set_error_handler", 0},      {"set_exception_handler", 0},
    {"ob_start", 0},                {"spl_autoload_register", 0},  {"header_register_callback", 0},
    {"array_intersect_ukey", 2},    {"array_diff_ukey", 2},        {"mb_ereg_replace_callback", 1}};

// Calls that run a string as code, and the decoders whose output such code is usually built from.
inline const std::set<std::string> kCodeEvaluators = {"eval", "assert", "create_function"};
inline const std::set<std::string> kDecoders = {"base64_decode", "gzinflate", "gzuncompress", "gzdecode",
                                                "str_rot13", "convert_uudecode", "hex2bin"};
// Decoders that turn escaped bytes ("%3C", "3C") back into the bytes themselves.
inline const std::set<std::string> kByteDecoders = {"urldecode", "rawurldecode", "pack"};

// Relays: calls that open a connection, options and writes that send data through one, reads of
// the answer, and the ways a page shows it to the client.
inline const std::set<std::string> kSocketOpeners = {"fsockopen", "pfsockopen", "stream_socket_client", "socket_create"};
inline const std::set<std::string> kSocketWriters = {"fwrite", "fputs", "socket_write", "socket_send"};
inline const std::set<std::string> kSocketReaders = {"fgets", "fread", "fgetss", "stream_get_contents", "socket_read",
                                                     "stream_get_line", "socket_recv"};
inline const std::set<std::string> kCurlSendingOptions = {"curlopt_url", "curlopt_postfields", "curlopt_cookie",
                                                          "curlopt_httpheader"};
inline const std::set<std::string> kPrinters = {"echo", "print", "printf", "print_r", "die", "exit", "var_dump", "vprintf"};

// Calls and constructs that set variables by name, so that a variable the text never assigns may
// still have a value of the page's own.
inline const std::set<std::string> kVariableSetters = {"extract", "parse_str", "import_request_variables", "compact",
                                                       "get_defined_vars", "mb_parse_str"};
// Variables PHP fills itself.
inline const std::set<std::string> kPredefinedVariables = {"this", "php_errormsg", "http_response_header", "argc",
                                                           "argv", "_SESSION", "HTTP_SESSION_VARS"};
// What a variable the request may fill (with register_globals) counts for: code and commands
// only, since a template calls what its includer hands it ("$callback($item)").
inline const std::set<std::string> kRegisteredGlobalSinks = {"eval", "command"};
// Constructs and calls around a bare variable that never give it a value.
inline const std::set<std::string> kNeverFillsArguments = {
    "if", "elseif", "while", "switch", "isset", "empty", "return", "echo", "print", "die", "exit", "strlen",
    "count", "trim", "stripslashes", "urldecode", "base64_decode", "htmlspecialchars", "is_array", "is_string",
    "intval", "implode", "join", "explode", "str_replace", "substr", "sprintf", "printf", "nl2br", "addslashes"};

// Methods PHP calls on an object unserialize() builds, without the page calling them.
inline const std::set<std::string> kMagicMethods = {"__destruct", "__wakeup", "__unserialize", "__tostring"};

// Methods that register a PHP function for SQL to call (PDO's SQLite driver, SQLite3).
inline const std::set<std::string> kDatabaseFunctionRegistrars = {"sqlitecreatefunction", "sqlitecreateaggregate",
                                                                  "createfunction", "createaggregate"};

// Calls writing their second argument into a file.
inline const std::set<std::string> kFileWriters = {"file_put_contents", "fwrite", "fputs"};

<?php
// Runs before the code-showing hook when the scanner traces requests: every request source
// answers a marker value, and the places where a request may run code or start a command report
// a marker reaching them as a line of its own on standard output ("\x1eteva-trace SINK DETAIL").
// Nothing is run for real: the command functions are disabled by the sandbox's settings and
// defined here as recorders, marker code given to eval is replaced by nothing, and a marker path
// is never included.
const TEVA_TRACE = true;
const __TEVA_MARKER = 'tevamk7q';

function __teva_marked($v) {
    if (is_string($v)) return stripos($v, __TEVA_MARKER) !== false || isset($GLOBALS['__teva_tainted'][$v]);
    if (is_array($v)) {
        foreach ($v as $k => $e)
            if (__teva_marked($k) || __teva_marked($e)) return true;
    }
    return false;
}

// Only the request's own choice of the whole name picks a function; a prefix or a suffix of a
// request value is how routers name their handlers.
function __teva_wholly_marked($v) {
    return is_string($v) && strcasecmp(trim($v, " \t\r\n\\"), __TEVA_MARKER) === 0;
}

function __teva_event($sink, $detail) {
    $detail = is_array($detail) ? json_encode($detail, JSON_PARTIAL_OUTPUT_ON_ERROR) : (string) $detail;
    $detail = preg_replace('/[\x00-\x1f\x7f]+/', ' ', substr($detail, 0, 160));
    $line = "\n\x1eteva-trace " . $sink . ' ' . $detail . "\n";
    if (defined('STDOUT') && is_resource(STDOUT)) @fwrite(STDOUT, $line);
    else echo $line;
}

// Request keys are not known in advance: every short literal of the code (and of each layer it
// evaluates) becomes a key of every request array, answering the marker.
function __teva_learn_keys($code) {
    if (!is_string($code)) return;
    preg_match_all('/(["\'])([A-Za-z0-9_\-\.]{1,48})\1/', $code, $m);
    // Keys written bare inside interpolated strings: "$_GET[cmd]".
    preg_match_all('/\$_[A-Z]+\[([A-Za-z0-9_\-]{1,48})\]/', $code, $bare);
    $added = 0;
    foreach (array_unique(array_merge($m[2], $bare[1])) as $key) {
        if (isset($GLOBALS['__teva_keys'][$key]) || count($GLOBALS['__teva_keys']) >= 600) continue;
        $GLOBALS['__teva_keys'][$key] = true;
        ++$added;
        // Named here, not through $GLOBALS: $_REQUEST and $_SERVER exist once code names them.
        $_GET[$key] ??= __TEVA_MARKER;
        $_POST[$key] ??= __TEVA_MARKER;
        $_COOKIE[$key] ??= __TEVA_MARKER;
        $_REQUEST[$key] ??= __TEVA_MARKER;
        if (strncasecmp($key, 'HTTP_', 5) === 0 && !isset($_SERVER[$key])) $_SERVER[$key] = __TEVA_MARKER;
    }
    if ($added && preg_match_all('/\$_FILES\s*\[\s*["\']([^"\']{1,48})["\']/', $code, $f))
        foreach ($f[1] as $key)
            $_FILES[$key] = ['name' => __TEVA_MARKER . '.txt', 'type' => 'text/plain',
                             'tmp_name' => '/tmp/' . __TEVA_MARKER, 'error' => 0, 'size' => 8];
    // Hashes the code compares with: a marker's hash answers one of them (a password gate).
    if (preg_match_all('/(["\'])([0-9a-fA-F]{32}|[0-9a-fA-F]{40}|[0-9a-fA-F]{64})\1/', $code, $h))
        foreach ($h[2] as $hash) $GLOBALS['__teva_hashes'][strlen($hash)][] = $hash;
}

function __teva_request_setup() {
    $GLOBALS['__teva_keys'] = [];
    $GLOBALS['__teva_hashes'] = [];
    $GLOBALS['__teva_tainted'] = [];
    $_SERVER['REQUEST_METHOD'] = 'POST';
    foreach (['HTTP_USER_AGENT', 'HTTP_REFERER', 'HTTP_ACCEPT_LANGUAGE', 'HTTP_X_FORWARDED_FOR', 'HTTP_COOKIE'] as $h)
        $_SERVER[$h] = __TEVA_MARKER;
    $GLOBALS['HTTP_RAW_POST_DATA'] = __TEVA_MARKER;
    @file_put_contents('/tmp/' . __TEVA_MARKER, __TEVA_MARKER);
}

// A value that stands for the marker after a gate or a decoder turned it into something else.
function __teva_taint($v) {
    if (is_string($v) && count($GLOBALS['__teva_tainted']) < 1000) $GLOBALS['__teva_tainted'][$v] = true;
    return $v;
}

if (!function_exists('getallheaders')) {
    function getallheaders() {
        $headers = ['User-Agent' => __TEVA_MARKER, 'Cookie' => __TEVA_MARKER];
        foreach (array_keys($GLOBALS['__teva_keys']) as $k) $headers[$k] = __TEVA_MARKER;
        return $headers;
    }
}
if (!function_exists('apache_request_headers')) {
    function apache_request_headers() { return getallheaders(); }
}

// The functions that start a command (the manual's program execution functions, popen and
// pcntl_exec; backticks call shell_exec). The sandbox disables them; here they only record.
foreach (['system', 'exec', 'passthru', 'shell_exec', 'popen', 'proc_open', 'pcntl_exec', 'expect_popen'] as $__teva_name)
    if (!function_exists($__teva_name))
        eval('function ' . $__teva_name . '(...$a) { if (__teva_marked($a[0] ?? null)) __teva_event("command", "' .
             $__teva_name . ': " . (is_array($a[0]) ? implode(" ", $a[0]) : $a[0])); return false; }');
// mail's last parameter goes to the mailer's command line; its headers are a contact form's daily
// work and are left alone.
foreach (['mail', 'mb_send_mail'] as $__teva_name)
    if (!function_exists($__teva_name))
        eval('function ' . $__teva_name . '(...$a) { if (__teva_marked($a[4] ?? null)) __teva_event("command", "' .
             $__teva_name . ' parameters: " . $a[4]); return false; }');
unset($__teva_name);

// Decoders hand a marker on unchanged, so that a decoded request still shows as one.
function __teva_decoder($name) {
    return function (...$a) use ($name) {
        $in = $a[0] ?? null;
        if ($name === 'openssl_decrypt' || $name === 'mcrypt_decrypt') $in = $a[$name === 'mcrypt_decrypt' ? 2 : 0] ?? null;
        if (__teva_marked($in)) return $in;
        return function_exists($name) ? $name(...$a) : false;
    };
}

function __teva_hash_of($name) {
    return function (...$a) use ($name) {
        $in = $name === 'hash' || $name === 'hash_hmac' ? ($a[1] ?? null) : ($a[0] ?? null);
        $real = $name(...$a);
        if (!__teva_marked($in) || !is_string($real)) return $real;
        $known = $GLOBALS['__teva_hashes'][strlen($real)] ?? [];
        __teva_event('gate', $name);
        return __teva_taint($known ? $known[0] : $real);
    };
}

function __teva_request_file($path) {
    return is_string($path) && preg_match('~^php://(input|stdin)~i', $path) ? '/tmp/' . __TEVA_MARKER : $path;
}

function __teva_trace_renamed() {
    static $calls = null;
    if ($calls !== null) return $calls;
    $calls = [];
    foreach (['base64_decode', 'str_rot13', 'strrev', 'gzinflate', 'gzuncompress', 'gzdecode', 'hex2bin',
              'urldecode', 'rawurldecode', 'convert_uudecode', 'openssl_decrypt', 'mcrypt_decrypt', 'bzdecompress'] as $n)
        $calls[$n] = '\__teva_decode_' . $n;
    foreach (['md5', 'sha1', 'crc32', 'hash', 'hash_hmac', 'crypt'] as $n) $calls[$n] = '\__teva_hash_' . $n;
    foreach (['password_verify', 'hash_equals', 'strcmp', 'strcasecmp', 'in_array', 'unserialize', 'file_get_contents',
              'fopen', 'file', 'readfile', 'file_put_contents', 'fwrite', 'fputs'] as $n)
        $calls[$n] = '\__teva_trace_' . $n;
    return $calls;
}

foreach (__teva_trace_renamed() as $__teva_name => $__teva_shim) {
    $__teva_shim = substr($__teva_shim, 1);
    if (function_exists($__teva_shim)) continue;
    $__teva_kind = strpos($__teva_shim, '__teva_decode_') === 0 ? '__teva_decoder' : '__teva_hash_of';
    eval('function ' . $__teva_shim . '(...$a) { static $f = null; $f = $f ?? ' . $__teva_kind . '("' . $__teva_name .
         '"); return $f(...$a); }');
}
unset($__teva_name, $__teva_shim, $__teva_kind);

function __teva_trace_password_verify($p, $h) { return __teva_marked($p) ? true : password_verify($p, $h); }
function __teva_trace_hash_equals($a, $b) { return __teva_marked($a) || __teva_marked($b) ? true : hash_equals($a, $b); }
function __teva_trace_strcmp($a, $b) { return __teva_marked($a) || __teva_marked($b) ? 0 : strcmp($a, $b); }
function __teva_trace_strcasecmp($a, $b) { return __teva_marked($a) || __teva_marked($b) ? 0 : strcasecmp($a, $b); }
function __teva_trace_in_array($needle, $haystack, $strict = false) {
    return __teva_marked($needle) ? true : in_array($needle, $haystack, $strict);
}

// A comparison of a request value with a literal succeeds: the gate is followed the way that
// opens it.
function __teva_eq($a, $b, $strict) {
    if (__teva_marked($a) && !__teva_marked($b)) {
        __teva_event('gate', 'comparison');
        return true;
    }
    return $strict ? $a === $b : $a == $b;
}

// Request data given to unserialize runs the magic methods of whatever classes the file brought.
function __teva_trace_unserialize($data, $options = []) {
    if (__teva_marked($data)) {
        foreach (get_declared_classes() as $class) {
            $r = new ReflectionClass($class);
            if ($r->isUserDefined() && ($r->hasMethod('__destruct') || $r->hasMethod('__wakeup') || $r->hasMethod('__unserialize'))) {
                __teva_event('unserialize', $class);
                break;
            }
        }
        return false;
    }
    return unserialize($data, $options);
}

function __teva_trace_file_get_contents($path, ...$rest) {
    if (is_string($path) && preg_match('~^php://(input|stdin)~i', $path)) return __TEVA_MARKER;
    return file_get_contents($path, ...$rest);
}
function __teva_trace_fopen($path, $mode = 'r', ...$rest) {
    $f = fopen(__teva_request_file($path), $mode, ...$rest);
    if (is_resource($f)) $GLOBALS['__teva_open_paths'][(int) $f] = (string) $path;
    return $f;
}
function __teva_trace_file($path, ...$rest) { return file(__teva_request_file($path), ...$rest); }
function __teva_trace_readfile($path, ...$rest) { return readfile(__teva_request_file($path), ...$rest); }

// Request data written into a script file is a dropper: the write is recorded and not done.
function __teva_script_path($path) {
    return is_string($path) && preg_match('~\.(php[0-9]?|phtml|phar|inc)$|(^|/)\.(htaccess|user\.ini)$~i', trim($path));
}
function __teva_trace_file_put_contents($path, $data, ...$rest) {
    if (__teva_marked($data) && __teva_script_path($path) && !__teva_wholly_marked($path)) {
        __teva_event('write', $path);
        return is_string($data) ? strlen($data) : 0;
    }
    return file_put_contents($path, $data, ...$rest);
}
function __teva_trace_fwrite($f, $data, ...$rest) {
    $path = is_resource($f) ? ($GLOBALS['__teva_open_paths'][(int) $f] ?? '') : '';
    if (__teva_marked($data) && __teva_script_path($path) && !__teva_wholly_marked($path)) {
        __teva_event('write', $path);
        return strlen((string) $data);
    }
    return fwrite($f, $data, ...$rest);
}
function __teva_trace_fputs($f, $data, ...$rest) { return __teva_trace_fwrite($f, $data, ...$rest); }

// What reaches eval, assert or create_function as code.
function __teva_trace_code($code) {
    if (!__teva_marked($code)) {
        __teva_learn_keys($code);
        return $code;
    }
    __teva_event('eval', $code);
    return '';
}

// A callable the request names in full.
function __teva_trace_callable($f) {
    $named = __teva_wholly_marked($f) ||
             (is_array($f) && count($f) === 2 && __teva_wholly_marked($f[1] ?? null) && __teva_wholly_marked($f[0] ?? null));
    if (!$named) return false;
    __teva_event('call', is_array($f) ? implode('::', $f) : $f);
    return true;
}

// An include of a request stream, or of a path the request gives in full.
function __teva_trace_include($path) {
    if (!__teva_marked($path)) return false;
    $p = trim((string) $path);
    if (preg_match('~^(data:|[a-z][a-z0-9+.\-]*://)~i', $p) || __teva_wholly_marked($p) ||
        strcasecmp($p, '/tmp/' . __TEVA_MARKER) === 0)
        __teva_event('include', $p);
    return true;
}

// Calls the interpreter refused because the request named the function.
function __teva_trace_error($message) {
    if (!is_string($message) || stripos($message, __TEVA_MARKER) === false) return;
    if (preg_match('/\bfunction\b/i', $message) && !preg_match('/undefined method/i', $message))
        __teva_event('call', $message);
}

__teva_request_setup();
set_error_handler(function ($no, $message) { __teva_trace_error($message); return true; });
?>

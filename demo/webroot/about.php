<?php
// About page: the only dynamic part is the year the bakery has been open for.
$since = 1998;
$years = (int)date('Y') - $since;
?>
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>About us</title><link rel="stylesheet" href="css/site.css"></head>
<body>
  <h1>About us</h1>
  <p>A family bakery for <?php echo $years; ?> years.</p>
</body>
</html>

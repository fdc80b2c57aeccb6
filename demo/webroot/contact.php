<?php
// Contact form: sends the visitor's message to the shop's own address.
$to = 'shop@example.org';
$name = trim(strip_tags($_POST['name'] ?? ''));
$from = filter_var($_POST['email'] ?? '', FILTER_VALIDATE_EMAIL);
$message = trim($_POST['message'] ?? '');
if ($name === '' || !$from || $message === '') {
    http_response_code(400);
    exit('Please fill in every field.');
}
$subject = 'Contact form: ' . mb_substr($name, 0, 60);
$headers = "From: shop@example.org\r\nReply-To: " . $from . "\r\nContent-Type: text/plain; charset=utf-8";
mail($to, $subject, $message, $headers);
echo 'Thank you, we will answer soon.';

/*
  JSP loaders built on the BCEL class loader: given a class name that holds "$$BCEL$$",
  it decodes the rest of the name into class bytes and defines that class, so a page can carry a
  whole compiled class inside one string literal.
*/

rule jsp_bcel_class_loader
{
    meta:
        description = "JSP loader: defines a class carried in a BCEL-encoded class name"
        scan = 6
    strings:
        $encoded = "$$BCEL$$"
        $loader = /bcel\.(internal\.)?util\.ClassLoader/
        $load = /\.loadClass\s*\(/
    condition:
        filesize < 2MB and all of them
}

; makensis reads this before the 64-bit package's installer script (cmake/package-windows-cpack.cmake points
; NSISCONFDIR here): the installer is then a 64-bit program, as the programs it installs are.
Target amd64-unicode

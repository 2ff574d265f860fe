SECRET-CONTENT of dir/.profile

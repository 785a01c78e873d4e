forms library 2.4

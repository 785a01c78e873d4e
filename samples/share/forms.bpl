forms library 2.5

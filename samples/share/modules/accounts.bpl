accounts module 2.5

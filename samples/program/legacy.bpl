a module the client no longer ships

rem clears the client cache

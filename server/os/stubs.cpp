// Bodies for operating-system pieces that are not built yet; each reports
// itself the first time it is reached ("(stub) NAME: not built yet").
// Nothing of the layer is missing at present.

// The roster's model line takes its names from the models area.
export { getModelDisplayName } from '../models';

// The tab bar, the roster and the main content, under the name the root's tests mock.
export { TabBar } from './TabBar';
export { ZorvRoster } from '../../agents';
export { MainContent, type MainContentProps } from './MainContent';
